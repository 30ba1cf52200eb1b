// Giving back what the statically linked C++ runtime takes at load.
//
// libstdc++ sets aside an emergency pool for exceptions thrown when memory
// runs out (about 72 KiB on 64-bit targets), from malloc, while the library
// loads, and nothing frees it at unload: every load of a library that links it
// statically, as the Windows build does, costs the process that much. The
// runtime frees it in __gnu_cxx::__freeres, which it keeps for memory
// checkers; a library calls that at its unload, when none of its exceptions
// can be in flight.
#pragma once

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace foundation_internal {

inline void ReleaseRuntimeAtUnload() {
#if defined(__GLIBCXX__)
  __gnu_cxx::__freeres();
#endif
}

}  // namespace foundation_internal
