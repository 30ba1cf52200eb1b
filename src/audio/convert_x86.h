// Vector kernels for x86-64 processors, with the contract of convert.h and
// the bits of convert_portable.h: one set per row of the list of sample
// formats (sample_format.h) and instruction set, each made from the row's
// width, byte order and finish, in a source file per instruction set
// (convert_ssse3.cpp, convert_avx2.cpp). Each kernel is compiled for its
// instruction set alone (a target attribute per function), so the rest of the
// plug-in keeps the baseline; only the dispatch (convert.cpp) picks among
// them, after HasSsse3() or HasAvx2().
//
// The integer kernels share one idea: a byte shuffle places each sample's
// bytes at the top of a 32-bit lane, most significant first, with zeros
// below, so that one int-to-float conversion and one multiplication by 2^-31
// serve every width and byte order. For 8- and 16-bit samples the result is
// exact either way and so equals the scalar v * 2^-7 or v * 2^-15.
//
// This header is also the one place of the kernels' compiler-specific code:
// the target and inlining attributes and the processor queries (gcc and
// clang spell them alike).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/kernel_types.h"
#include "audio/sample_format.h"

#if defined(__x86_64__) || defined(__i386__)
#define AIFF_HAVE_X86_KERNELS 1
#else
#define AIFF_HAVE_X86_KERNELS 0
#endif

#if AIFF_HAVE_X86_KERNELS

// A function compiled for the instruction set named, whatever the build's
// baseline; only code that has checked the processor may call it.
#define AIFF_TARGET_SSSE3 __attribute__((target("ssse3")))
#define AIFF_TARGET_AVX2 __attribute__((target("avx2")))
// Written once for every instruction set and inlined into a function with a
// target, where its vector operations take that target's instructions.
#define AIFF_ALWAYS_INLINE __attribute__((always_inline))

namespace aiff::x86 {

// What the running processor (and operating system, for AVX state) offers,
// from the compiler runtime's processor model; cheap enough to ask per block.
inline bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

inline bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Row i's kernels for one instruction set, for row i of kSampleFormats:
// the interleaved converter, the split kernels and the one-channel kernels,
// each null where the set has none.
using KernelSets = std::array<FormatKernels, kSampleFormats.size()>;
extern const KernelSets kSsse3Kernels;
extern const KernelSets kAvx2Kernels;

// One channel of interleaved floats: out[i] = source[2 * i]. SSE2 is part of
// every x86-64 processor, so that version needs no check.
void CopyStride2Sse2(const float* source, float* out, uint32_t count);
void CopyStride2Avx2(const float* source, float* out, uint32_t count);

}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
