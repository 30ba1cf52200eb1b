#include "cleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace importhost::cleanup {
namespace {

#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxPathUnits = 4096;

// What a signal handler and the guardian may read: plain characters and
// lock-free atomics, filled before `used` is set.
struct Slot {
  NativeChar path[kMaxPathUnits];
  std::atomic<int> fd;
  std::atomic<int> used;
};
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");

Slot* g_slots = nullptr;

// Removes every registered file; safe in a signal handler.
void RemoveRegistered() {
  if (g_slots == nullptr) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load() == 0) continue;
#if defined(_WIN32)
    const int fd = slot.fd.exchange(-1);
    if (fd >= 0) _close(fd);
    _wunlink(slot.path);
#else
    unlink(slot.path);
#endif
    slot.used.store(0);
  }
}

#if defined(_WIN32)

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGFPE, SIGILL};

extern "C" void OnSignal(int number) {
  RemoveRegistered();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

Slot* AllocateSlots() {
  static Slot slots[kSlots];
  return slots;
}

#else

// Requests to stop (first) and faults; what each did before is restored
// before the signal is raised again.
constexpr int kHandled[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGSEGV,
                            SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS};
constexpr int kRequests = 11;  // the first kRequests of kHandled
constexpr int kMaxSignal = 65;
struct sigaction g_previous[kMaxSignal];

extern "C" void OnSignal(int number) {
  const int saved_errno = errno;
  RemoveRegistered();
  if (number > 0 && number < kMaxSignal) sigaction(number, &g_previous[number], nullptr);
  raise(number);
  errno = saved_errno;
}

// The guardian: a child that holds the read end of a pipe whose write end
// only importhost holds. The read returns when importhost has ended, however
// it ended; the child then removes what is still registered and exits.
void StartGuardian() {
  int ends[2];
  if (pipe(ends) != 0) return;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  if (child == 0) {
    // Signals sent to the whole process group (Ctrl-C) are for importhost,
    // which cleans up itself; the guardian waits for it to end.
    for (int number : kHandled) std::signal(number, SIG_IGN);
    for (int fd = 0; fd < ends[0]; ++fd) close(fd);
    closefrom(ends[0] + 1);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    RemoveRegistered();
    _exit(0);
  }
  close(ends[0]);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  // The write end stays open, unused, until the process ends.
}

Slot* AllocateSlots() {
  // Shared with the guardian, which sees every later change.
  void* shared = mmap(nullptr, sizeof(Slot) * kSlots, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    static Slot slots[kSlots];
    return slots;
  }
  Slot* slots = static_cast<Slot*>(shared);
  for (std::size_t i = 0; i < kSlots; ++i) {
    new (&slots[i].fd) std::atomic<int>(-1);
    new (&slots[i].used) std::atomic<int>(0);
  }
  // The guardian's copy of the table pointer must be set at the fork.
  g_slots = slots;
  StartGuardian();
  return slots;
}

#endif

}  // namespace

void InstallHandlers() {
#if defined(_WIN32)
  for (int number : kHandled) std::signal(number, OnSignal);
#else
  for (int number : kHandled) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Every request to stop waits while one handler runs.
    for (int i = 0; i < kRequests; ++i) sigaddset(&action.sa_mask, kHandled[i]);
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    // A signal ignored by whoever started the run (nohup, a background job)
    // stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (number < kMaxSignal) g_previous[number] = previous;
    sigaction(number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int Register(const std::filesystem::path& path) {
  if (g_slots == nullptr) g_slots = AllocateSlots();
  const std::basic_string<NativeChar>& native = path.native();
  if (native.size() >= kMaxPathUnits) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load() != 0) continue;
    std::memcpy(slot.path, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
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

SignalsHeld::SignalsHeld() {
#if !defined(_WIN32)
  sigset_t held;
  sigemptyset(&held);
  for (int i = 0; i < kRequests; ++i) sigaddset(&held, kHandled[i]);
  sigprocmask(SIG_BLOCK, &held, &saved_);
#endif
}

SignalsHeld::~SignalsHeld() {
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
#endif
}

}  // namespace importhost::cleanup
