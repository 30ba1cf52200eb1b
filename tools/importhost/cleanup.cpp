// The table of files to remove, the same on every system; how they are
// removed when a run ends early is in cleanup_posix.cpp and
// cleanup_windows.cpp.
#include "cleanup.h"

#include <cstring>
#include <string>

#include "cleanup_slots.h"

namespace importhost::cleanup {

Slot* g_slots = nullptr;

int Register(const std::filesystem::path& path) {
  if (g_slots == nullptr) g_slots = AllocateSlots();
  const std::filesystem::path::string_type& native = path.native();
  if (native.size() >= kMaxPathUnits) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load() != 0) continue;
    std::memcpy(slot.path, native.c_str(),
                (native.size() + 1) * sizeof(std::filesystem::path::value_type));
    slot.fd.store(-1);
    slot.used.store(1);
    return static_cast<int>(i);
  }
  return -1;
}

void SetDescriptor(int slot, int fd) {
  if (slot >= 0 && g_slots != nullptr) g_slots[slot].fd.store(fd);
}

void Forget(int slot) {
  if (slot >= 0 && g_slots != nullptr) g_slots[slot].used.store(0);
}

}  // namespace importhost::cleanup
