// The practical limit of a read-and-convert importer: big-endian frames
// converted with vector loops straight from the bytes read into the channel
// buffers, with no intermediate block and no call per frame. A reference for
// the benchmark only, written apart from the plug-in's kernels: one kernel
// per layout (channel count and sample encoding), in AVX2 and in SSSE3, so
// that the limit on a processor without AVX2 is measured the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aiff_bench {

enum class LimitIsa { kAvx2, kSsse3 };

const char* IsaName(LimitIsa isa);

// Whether this processor runs the limit's kernels of `isa`.
bool LimitIsaAvailable(LimitIsa isa);

// The layout of a file's frames: big-endian integers of `width` bytes (1 to
// 4), or big-endian floats when `fl32`.
struct FrameLayout {
  uint32_t channels = 0;
  uint32_t width = 0;
  bool fl32 = false;

  uint32_t frame_bytes() const { return channels * width; }
};

// e.g. "24-bit 6-channel", "fl32 stereo".
std::string LayoutName(const FrameLayout& layout);

// `frames` frames from `raw` into out[0] to out[channels - 1], scaled so
// that integer full scale is 1.0; floats keep their bits. Reads no byte past
// the last frame.
using LimitKernel = void (*)(const uint8_t* raw, float* const* out, uint32_t frames);

// The kernel for `layout` in `isa`, or null when the limit has none.
LimitKernel FindLimitKernel(const FrameLayout& layout, LimitIsa isa);

// Every layout that has a kernel, in each instruction set: 1, 2, 3, 4, 6 and
// 8 channels of 8-, 16-, 24- and 32-bit integers and of fl32.
std::vector<FrameLayout> LimitLayouts();

}  // namespace aiff_bench
