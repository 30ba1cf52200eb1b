// The table of files to remove, the same on every system; how they are
// removed when a run ends early is in cleanup_posix.cpp and
// cleanup_windows.cpp.
#include "cleanup.h"

#include <cstring>
#include <string>

#include "cleanup_slots.h"

namespace importhost::cleanup {

Slot* g_slots = nullptr;

namespace {

int Take(const std::filesystem::path& path, const std::filesystem::path& name, SlotUse use) {
  // The table is made at the first registration; until then SetIdentity and Forget find a null
  // pointer and do nothing.
  if (g_slots == nullptr) g_slots = AllocateSlots();
  const std::filesystem::path::string_type& native = path.native();
  const std::filesystem::path::string_type& native_name = name.native();
  // The >= leaves room for the terminating null that the copies below include.
  if (native.size() >= kMaxPathUnits || native_name.size() >= kMaxNameUnits) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.use.load() != kUnused) continue;
    std::memcpy(slot.path, native.c_str(),
                (native.size() + 1) * sizeof(std::filesystem::path::value_type));
    std::memcpy(slot.name, native_name.c_str(),
                (native_name.size() + 1) * sizeof(std::filesystem::path::value_type));
    // Clears the identity of the slot's former entry; zero stands for not known yet until
    // SetIdentity fills it in.
    slot.device.store(0);
    slot.inode.store(0);
    // Stored last, so a signal handler or the guardian scanning the table skips the slot until its
    // path and name are complete.
    slot.use.store(use);
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int Register(const std::filesystem::path& path) { return Take(path, {}, kFile); }

int RegisterFolder(const std::filesystem::path& path, const std::filesystem::path& file_name) {
  return Take(path, file_name, kFolder);
}

void SetIdentity(int slot, uint64_t device, uint64_t inode) {
  // Accepts the -1 of a failed registration, so callers need not check for it.
  if (slot < 0 || g_slots == nullptr) return;
  g_slots[slot].device.store(device);
  g_slots[slot].inode.store(inode);
}

void Forget(int slot) {
  if (slot >= 0 && g_slots != nullptr) g_slots[slot].use.store(kUnused);
}

}  // namespace importhost::cleanup
