// Conversion of raw samples to 32-bit floats, one function per
// SampleFormatCode. Each reads `count` samples of its width from `raw` and
// writes `count` floats; none knows of files or records.
//
// Integer samples are scaled by 2^-7, 2^-15 or 2^-31 (the 24-bit codes place
// the sample in the top 24 bits of a 32-bit value), so -full scale is -1.0;
// the 32-bit codes first round to the nearest float, so the top 64 values give
// exactly 1.0. Float samples keep their bits: no scaling, no clipping.
#pragma once

#include <cstdint>

namespace aiff {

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

// Converts by `code`. Returns false, writing nothing, for a code that does not
// convert (FormatOpaque and every unknown code).
bool ConvertSamples(uint32_t code, const uint8_t* raw, float* out, uint32_t count);

// Converts `frames` stereo frames by `code` straight into two channel
// buffers: left[i] and right[i] get what ConvertSamples gives for samples 2i
// and 2i + 1. Returns false, writing nothing, where this processor has no
// such kernel for the code; the caller then converts otherwise.
bool ConvertStereo(uint32_t code, const uint8_t* raw, float* left, float* right, uint32_t frames);

}  // namespace aiff
