// The practical limit of a read-and-convert importer: big-endian frames
// converted with vector loops straight from the bytes read into the channel
// buffers, with no intermediate block and no call per frame. A reference for
// the benchmark only, written apart from the plug-in's kernels: stereo and
// mono by shuffles of whole vectors, any other channel count by converting
// a few hundred frames at a time into a buffer that stays in the first-level
// cache and copying each channel out of it (gathering each channel's samples
// from the bytes measured twice as slow here).
#pragma once

#include <cstdint>

namespace aiff_bench {

// Whether the processor has the AVX2 instructions the limit is written in.
bool FusedLimitAvailable();

// The layout of a file's frames: big-endian integers of `width` bytes (1 to
// 4), or big-endian floats when `fl32`.
struct FrameLayout {
  uint32_t channels = 0;
  uint32_t width = 0;
  bool fl32 = false;
};

// `frames` frames into out[0] to out[channels - 1], scaled so that integer
// full scale is 1.0; floats keep their bits.
void ConvertToChannels(const FrameLayout& layout, const uint8_t* raw, float* const* out,
                       uint32_t frames);

}  // namespace aiff_bench
