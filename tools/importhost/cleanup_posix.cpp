// The POSIX half of cleanup.h: handlers for every signal the process can
// catch, and the guardian process that removes what is left after one it
// cannot (SIGKILL).
#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Whether `info` is what the slot registered; an entry whose identity is not
// known yet (it was being made) is taken to be.
bool IsRegistered(const Slot& slot, const struct stat& info) {
  const uint64_t inode = slot.inode.load();
  return inode == 0 || (static_cast<uint64_t>(info.st_ino) == inode &&
                        static_cast<uint64_t>(info.st_dev) == slot.device.load());
}

// Removes one entry; only calls that are safe in a signal handler.
void RemoveSlot(const Slot& slot, int use) {
  struct stat info {};
  if (use == kFile) {
    if (lstat(slot.path, &info) == 0 && IsRegistered(slot, info)) unlink(slot.path);
    return;
  }
  // The folder's file through the folder itself, opened without following
  // a link, and only when it is the folder that was made.
  const int folder = open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    if (slot.inode.load() != 0 && fstat(folder, &info) == 0 && IsRegistered(slot, info)) {
      unlinkat(folder, slot.name, 0);
    }
    close(folder);
  }
  rmdir(slot.path);
}

// Removes every registered entry; safe in a signal handler.
void RemoveRegistered() {
  if (g_slots == nullptr) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    const int use = slot.use.load();
    if (use == kUnused) continue;
    RemoveSlot(slot, use);
    slot.use.store(kUnused);
  }
}

extern "C" void OnSignal(int number) {
  const int saved_errno = errno;
  RemoveRegistered();
  if (number > 0 && number < kMaxSignal) sigaction(number, &g_previous[number], nullptr);
  raise(number);
  errno = saved_errno;
}

void HoldRequests(sigset_t& saved) {
  sigset_t held;
  sigemptyset(&held);
  for (int i = 0; i < kRequests; ++i) sigaddset(&held, kHandled[i]);
  sigprocmask(SIG_BLOCK, &held, &saved);
}

// The guardian: a child in a session of its own that holds the read end of
// a pipe whose write end only importhost holds. The read returns when
// importhost has ended, however it ended; the child then removes what is
// still registered and exits. importhost waits until the child has left
// its process group, so that no file exists before its guardian is safe
// from a signal to the group.
void StartGuardian() {
  int ends[2];
  int ready[2];
  if (pipe(ends) != 0) return;
  if (pipe(ready) != 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  // The child must not run importhost's handlers before it ignores them.
  sigset_t saved;
  HoldRequests(saved);
  const pid_t child = fork();
  if (child == 0) {
    for (int number : kHandled) std::signal(number, SIG_IGN);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    setsid();
    close(ready[0]);
    close(ready[1]);
    for (int fd = 0; fd < ends[0]; ++fd) close(fd);
    closefrom(ends[0] + 1);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    RemoveRegistered();
    _exit(0);
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(ends[0]);
  close(ready[1]);
  if (child > 0) {
    // The child's end closes (at its closefrom) once it has left the group.
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // The write end stays open, unused, until the process ends.
  } else {
    close(ends[1]);
  }
  close(ready[0]);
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
    new (&slots[i].device) std::atomic<uint64_t>(0);
    new (&slots[i].inode) std::atomic<uint64_t>(0);
    new (&slots[i].use) std::atomic<int>(kUnused);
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

bool RunAsGuardian(int&) { return false; }

SignalsHeld::SignalsHeld() { HoldRequests(saved_); }

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace importhost::cleanup
