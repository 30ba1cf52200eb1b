// The lock of the foundation stand-in's process-wide tables.
//
// On Windows an SRWLOCK: it is set up by its initialiser and holds nothing, so
// a host that loads and unloads the library again and again loses nothing to
// it. std::mutex there goes through the statically linked winpthread, which
// takes a thread-local storage slot on first use that the library's unload
// never gives back; after about a thousand loads the process has none left.
#pragma once

#if defined(_WIN32)
#include "windows_api.h"
#else
#include <mutex>
#endif

namespace foundation_internal {

#if defined(_WIN32)

// Meets the Lockable requirements, for std::lock_guard.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

#else

using Lock = std::mutex;

#endif

}  // namespace foundation_internal
