// The files importhost must not leave behind: temporary files that become an
// output only once they are whole, and scratch copies. Each is registered
// while it exists and removed however the run ends:
//
// - normally or by a failure, by its owner (OutputFile, ScratchFile);
// - by a failed allocation or another exception, as the stack unwinds to
//   main(), which reports it and exits with status 1;
// - by a signal the process can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//   SIGPIPE, SIGALRM, SIGUSR1/2, SIGXCPU, SIGVTALRM, SIGPROF and the faults
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), whose handler
//   removes them and then ends the process by the same signal;
// - on POSIX, by SIGKILL or anything else that ends the process at once: a
//   small guardian process, forked when the first file is registered, waits
//   for importhost to end and then removes what is still registered.
//
// SIGXFSZ (the file-size limit) is ignored, so that a write past the limit
// fails with EFBIG and is reported like any other write error.
//
// Windows has SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGFPE and SIGILL; a file
// still open there cannot be deleted, so the handler closes it first.
#pragma once

#include <filesystem>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace importhost::cleanup {

// Installs the signal handlers; main() calls it once, before any file exists.
void InstallHandlers();

// Registers `path` for removal; returns its slot, or -1 when the table is
// full or the path too long to keep, in which case it is removed only by its
// owner.
int Register(const std::filesystem::path& path);
// The descriptor the process holds the file open with (-1: none), which the
// Windows handler closes before deleting it.
void SetDescriptor(int slot, int fd);
// The file is gone or has become the output: nothing to remove any more.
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
