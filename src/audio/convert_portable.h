// The reference converters: plain loops in standard C++ that every platform
// compiles, one per SampleFormatCode, with the contract of convert.h. The
// vector kernels must give the same bits; these are also what they fall back
// to on a processor without the instructions, and for the last few samples
// of a block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aiff::portable {

void ConvertSignedInt8(const uint8_t* raw, float* out, uint32_t count);
void ConvertUnsignedInt8(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16Little(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24Little(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt32Little(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat32Little(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat64Little(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt16Big(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt24Big(const uint8_t* raw, float* out, uint32_t count);
void ConvertInt32Big(const uint8_t* raw, float* out, uint32_t count);
void ConvertFloat32Big(const uint8_t* raw, float* out, uint32_t count);

// One channel of an interleaved block: out[i] = source[i * stride].
void CopyStrided(const float* source, std::size_t stride, float* out, uint32_t count);

}  // namespace aiff::portable
