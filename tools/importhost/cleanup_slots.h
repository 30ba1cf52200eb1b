// The table of files to remove, shared by cleanup.cpp (which fills it) and
// the system's half, cleanup_posix.cpp or cleanup_windows.cpp (which makes
// it and removes what it holds when a run ends early). Only those files
// include this.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

namespace importhost::cleanup {

constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxPathUnits = 4096;

// What a signal handler and the guardian may read: plain characters and
// lock-free atomics, filled before `used` is set.
struct Slot {
  std::filesystem::path::value_type path[kMaxPathUnits];
  std::atomic<int> fd;
  std::atomic<int> used;
};
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");

// kSlots slots, or null before the first file is registered.
extern Slot* g_slots;

// Makes the table (and on POSIX starts the guardian); called once, by the
// first Register().
Slot* AllocateSlots();

}  // namespace importhost::cleanup
