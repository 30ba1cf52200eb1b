// The files importhost must not leave behind: temporary files that become an
// output only once they are whole, and the private folders in which the
// plug-in writes a trimmed copy. Each is registered while it exists and
// removed however the run ends:
//
// - normally or by a failure, by its owner (OutputFile);
// - by a failed allocation or another exception, as the stack unwinds to
//   main(), which reports it and exits with status 1;
// - by a signal the process can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//   SIGPIPE, SIGALRM, SIGUSR1/2, SIGXCPU, SIGVTALRM, SIGPROF and the faults
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), whose handler
//   removes them and then ends the process by the same signal;
// - by SIGKILL or anything else that ends the process at once: a small
//   guardian process, started when the first file is registered, waits for
//   importhost to end and then removes what is still registered. On POSIX it
//   leaves importhost's process group and session (setsid), so that a signal
//   to the whole group (`kill -9 -PGID`, `timeout -s KILL`) does not end it
//   too.
//
// An entry is removed only while it is still the file or folder that was
// registered (its device and inode, once known): a name that another user
// has put something else under is left alone, and a folder's file is
// removed through the folder, never through a path that a link could lead
// elsewhere.
//
// SIGXFSZ (the file-size limit) is ignored, so that a write past the limit
// fails with EFBIG and is reported like any other write error.
//
// On Windows, Ctrl-C, Ctrl-Break and the console's closing end the run with
// the status a shell gives a POSIX process ended by SIGINT (130) or SIGHUP
// (129), and SIGTERM, SIGABRT and the fault signals of the C runtime with
// 128 + their number; the guardian removes the files once the process, and
// every handle it held, is gone.
#pragma once

#include <cstdint>
#include <filesystem>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace importhost::cleanup {

// Installs the signal handlers; main() calls it once, before any file exists.
void InstallHandlers();

// Whether this process was started as the guardian (on Windows, a second
// importhost process): it has then waited for importhost to end and removed
// what was left, and main() returns `status`. False on POSIX, where the
// guardian is a fork.
bool RunAsGuardian(int& status);

// Registers the file at `path` for removal; returns its slot, or -1 when the
// table is full or the path too long to keep, in which case it is removed
// only by its owner.
int Register(const std::filesystem::path& path);
// Registers the folder at `path` and the one file `file_name` that may be in
// it; both are removed.
int RegisterFolder(const std::filesystem::path& path, const std::filesystem::path& file_name);
// What the registered entry is, once it exists (POSIX device and inode), so
// that only it is removed.
void SetIdentity(int slot, uint64_t device, uint64_t inode);
// The entry is gone or has become the output: nothing to remove any more.
void Forget(int slot);

// Holds the catchable signals back while a step runs that must not stop
// halfway (rewriting a file in place); they arrive when this goes.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t saved_;
#endif
};

}  // namespace importhost::cleanup
