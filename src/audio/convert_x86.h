// Vector kernels for x86-64 processors, with the contract of convert.h and
// the bits of convert_portable.h. Each is compiled for its instruction set
// alone (a target attribute per function), so the rest of the plug-in keeps
// the baseline; callers check HasSsse3() or HasAvx2() first.
//
// The integer kernels share one idea: a byte shuffle places each sample's
// bytes at the top of a 32-bit lane, most significant first, with zeros
// below, so that one int-to-float conversion and one multiplication by 2^-31
// serve every width and byte order. For 8- and 16-bit samples the result is
// exact either way and so equals the scalar v * 2^-7 or v * 2^-15.
#pragma once

#include <cstddef>
#include <cstdint>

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

void ConvertSignedInt8Ssse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertUnsignedInt8Ssse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16LittleSsse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24LittleSsse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16BigSsse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24BigSsse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt32BigSsse3(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat32BigSsse3(const uint8_t* raw, float* out, uint32_t count);

void ConvertSignedInt8Avx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertUnsignedInt8Avx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16LittleAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24LittleAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt32LittleAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat64LittleAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16BigAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24BigAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt32BigAvx2(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat32BigAvx2(const uint8_t* raw, float* out, uint32_t count);

// Stereo frames straight into two channel buffers: left[i] and right[i] are
// what the converter of the same name gives for samples 2i and 2i + 1.
void StereoSignedInt8Avx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoUnsignedInt8Avx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt16LittleAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt24LittleAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt32LittleAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoFloat32LittleAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt16BigAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt24BigAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoInt32BigAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);
void StereoFloat32BigAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames);

// One channel of interleaved floats: out[i] = source[2 * i]. SSE2 is part of
// every x86-64 processor, so that version needs no check.
void CopyStride2Sse2(const float* source, float* out, uint32_t count);
void CopyStride2Avx2(const float* source, float* out, uint32_t count);

}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
