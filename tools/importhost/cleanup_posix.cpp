// The POSIX half of cleanup.h: handlers for every signal the process can
// catch, and the guardian process that removes what is left after one it
// cannot (SIGKILL).
#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "cleanup.h"
#include "cleanup_slots.h"

namespace importhost::cleanup {
namespace {

// Requests to stop (first) and faults; what each did before is restored
// before the signal is raised again.
constexpr int kHandled[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGSEGV,
                            SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS};
constexpr int kRequests = 11;  // the first kRequests of kHandled
constexpr int kMaxSignal = 65;
struct sigaction g_previous[kMaxSignal];

// Removes every registered file; safe in a signal handler.
void RemoveRegistered() {
  if (g_slots == nullptr) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used.load() == 0) continue;
    unlink(slot.path);
    slot.used.store(0);
  }
}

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

}  // namespace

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

void InstallHandlers() {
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
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int i = 0; i < kRequests; ++i) sigaddset(&held, kHandled[i]);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace importhost::cleanup
