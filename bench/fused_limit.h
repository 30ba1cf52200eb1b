// The practical limit of a read-and-convert importer: stereo big-endian
// integer frames converted with vector loops straight from the bytes read
// into the two channel buffers, with no intermediate block and no call per
// frame. A reference for the benchmark only; the plug-in's design converts a
// whole block to floats first and delivers from there.
#pragma once

#include <cstdint>

namespace aiff_bench {

// Whether the processor has the AVX2 instructions the limit is written in.
bool FusedLimitAvailable();

// `frames` stereo frames of big-endian samples `width` bytes wide (2 or 3),
// scaled so that full scale is 1.0, into `left` and `right`.
void ConvertStereoToChannels(const uint8_t* raw, uint32_t width, float* left, float* right,
                             uint32_t frames);

}  // namespace aiff_bench
