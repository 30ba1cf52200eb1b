// The shapes of the conversion routines that the table of sample formats
// (sample_format.h) lists for each code and instruction set.
#pragma once

#include <cstdint>

namespace aiff {

// Converts `count` raw samples of one width, one after the other, into
// `count` floats.
using Converter = void (*)(const uint8_t* raw, float* out, uint32_t count);

// Converts `frames` interleaved frames of a fixed channel count straight into
// one buffer per channel: out[c][i] is what the code's converter gives for
// sample i * channels + c.
using SplitKernel = void (*)(const uint8_t* raw, float* const* out, uint32_t frames);

// Converts one channel of `count` interleaved frames of a fixed channel
// count: `raw` is the channel's first sample, and out[i] is what the code's
// converter gives for the sample at raw + i * (bytes per frame). Reads no
// byte before `raw` or after the last sample converted.
using ChannelKernel = void (*)(const uint8_t* raw, float* out, uint32_t count);

// The widest frame that has split kernels of its own; wider frames go through
// a tile (audio_handler.cpp).
constexpr uint32_t kMaxSplitChannels = 8;

// One instruction set's kernels for one code; a null entry means none, and
// the dispatch (convert.cpp) takes the next narrower set, then the portable
// code.
struct FormatKernels {
  Converter convert;
  // split[c] for c channels, 2 to kMaxSplitChannels; split[0] and split[1]
  // stay null (a mono block converts with `convert`).
  SplitKernel split[kMaxSplitChannels + 1];
  // channel[c] for one channel of c-channel frames, 3 to kMaxSplitChannels
  // (the mono streams of a file); the others stay null.
  ChannelKernel channel[kMaxSplitChannels + 1];
};

}  // namespace aiff
