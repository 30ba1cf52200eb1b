// The table of files to remove, shared by cleanup.cpp (which fills it) and
// the system's half, cleanup_posix.cpp or cleanup_windows.cpp (which makes
// it, shares it with the guardian, and removes what it holds when a run
// ends early). Only those files include this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace importhost::cleanup {

constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxPathUnits = 4096;
constexpr std::size_t kMaxNameUnits = 256;

// What a slot holds.
enum SlotUse : int {
  kUnused = 0,
  kFile = 1,
  kFolder = 2,  // a folder, and the file `name` in it
};

// What a signal handler and the guardian may read: plain characters and
// lock-free atomics, filled before `use` is set. The table lives in memory
// that the guardian shares.
struct Slot {
  std::filesystem::path::value_type path[kMaxPathUnits];
  std::filesystem::path::value_type name[kMaxNameUnits];
  std::atomic<uint64_t> device;
  std::atomic<uint64_t> inode;  // 0 while not known
  std::atomic<int> use;
};
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "slots are read in signal handlers");

// kSlots slots, or null before the first entry is registered.
extern Slot* g_slots;

// Makes the table in memory the guardian shares, and starts the guardian;
// called once, by the first registration.
Slot* AllocateSlots();

}  // namespace importhost::cleanup
