// The Windows half of cleanup.h: the C runtime's signals. A file still open
// cannot be deleted there, so the handler closes it first.
#include <csignal>

#include <io.h>
#include <stdio.h>

#include "cleanup.h"
#include "cleanup_slots.h"

namespace importhost::cleanup {
namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGFPE, SIGILL};

// Removes every registered file; safe in a signal handler.
void RemoveRegistered() {
  if (g_slots == nullptr) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load() == 0) continue;
    const int fd = slot.fd.exchange(-1);
    if (fd >= 0) _close(fd);
    _wunlink(slot.path);
    slot.used.store(0);
  }
}

extern "C" void OnSignal(int number) {
  RemoveRegistered();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

Slot* AllocateSlots() {
  static Slot slots[kSlots];
  return slots;
}

void InstallHandlers() {
  for (int number : kHandled) std::signal(number, OnSignal);
}

SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

}  // namespace importhost::cleanup
