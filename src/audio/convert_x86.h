// Vector kernels for x86-64 processors, with the contract of convert.h and
// the bits of convert_portable.h, gathered into one set per code and
// instruction set for the table of sample formats (sample_format.h). Each
// kernel is compiled for its instruction set alone (a target attribute per
// function), so the rest of the plug-in keeps the baseline; only the dispatch
// (convert.cpp) picks among them, after HasSsse3() or HasAvx2().
//
// The integer kernels share one idea: a byte shuffle places each sample's
// bytes at the top of a 32-bit lane, most significant first, with zeros
// below, so that one int-to-float conversion and one multiplication by 2^-31
// serve every width and byte order. For 8- and 16-bit samples the result is
// exact either way and so equals the scalar v * 2^-7 or v * 2^-15.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kernel_types.h"

#if defined(__x86_64__) || defined(__i386__)
#define AIFF_HAVE_X86_KERNELS 1
#else
#define AIFF_HAVE_X86_KERNELS 0
#endif

#if AIFF_HAVE_X86_KERNELS

namespace aiff::x86 {

// What the running processor (and operating system, for AVX state) offers.
// Reads the compiler runtime's processor model; cheap enough to ask per
// block.
bool HasSsse3();
bool HasAvx2();

// One set per code and instruction set: the interleaved converter and the
// split kernels for 2 to kMaxSplitChannels channels.
extern const FormatKernels kSignedInt8Ssse3;
extern const FormatKernels kUnsignedInt8Ssse3;
extern const FormatKernels kInt16LittleSsse3;
extern const FormatKernels kInt24LittleSsse3;
extern const FormatKernels kInt32LittleSsse3;
extern const FormatKernels kFloat32LittleSsse3;
extern const FormatKernels kFloat64LittleSsse3;
extern const FormatKernels kInt16BigSsse3;
extern const FormatKernels kInt24BigSsse3;
extern const FormatKernels kInt32BigSsse3;
extern const FormatKernels kFloat32BigSsse3;

extern const FormatKernels kSignedInt8Avx2;
extern const FormatKernels kUnsignedInt8Avx2;
extern const FormatKernels kInt16LittleAvx2;
extern const FormatKernels kInt24LittleAvx2;
extern const FormatKernels kInt32LittleAvx2;
extern const FormatKernels kFloat32LittleAvx2;
extern const FormatKernels kFloat64LittleAvx2;
extern const FormatKernels kInt16BigAvx2;
extern const FormatKernels kInt24BigAvx2;
extern const FormatKernels kInt32BigAvx2;
extern const FormatKernels kFloat32BigAvx2;

// One channel of interleaved floats: out[i] = source[2 * i]. SSE2 is part of
// every x86-64 processor, so that version needs no check.
void CopyStride2Sse2(const float* source, float* out, uint32_t count);
void CopyStride2Avx2(const float* source, float* out, uint32_t count);

}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
