// The fused stereo kernels against ConvertSamples, bit for bit (which
// convert_simd_test.cpp checks against the portable converters).
//
// A kernel converts whole groups of eight frames and leaves the rest to the
// portable loop, so faults hide at the seams: the unrolled loop's end, a tail
// of one to fifteen frames, an unaligned source or output. Every length from
// 0 to 100 frames is tried at several byte offsets; the source ends exactly
// at the last sample, so that a kernel reading past it trips the address
// sanitizer, and each output is followed by guard floats that must stay
// untouched. The bytes are random, so the float codes meet NaNs with
// payloads, infinities and subnormals along the way.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/convert.h"
#include "audio/sample_format.h"

namespace aiff {
namespace {

constexpr uint32_t kGuard = 4;
constexpr uint32_t kGuardBits = 0x7FA5A5A5;

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every code that converts: the stereo kernels cover all but the doubles,
// for which ConvertStereo answers false.
constexpr std::array<uint32_t, 11> kCodes = {
    FormatSignedInt8,  FormatUnsignedInt8,  FormatInt16Little,   FormatInt24Little,
    FormatInt32Little, FormatFloat32Little, FormatFloat64Little, FormatInt16Big,
    FormatInt24Big,    FormatInt32Big,      FormatFloat32Big};

TEST(StereoKernels, MatchThePortableConvertersAtEveryLength) {
  std::mt19937 random(20261223);
  for (uint32_t code : kCodes) {
    SCOPED_TRACE(code);
    const uint32_t width = SampleWidth(code);
    for (uint32_t frames = 0; frames <= 100; ++frames) {
      for (uint32_t offset : {0u, 1u, 3u}) {
        SCOPED_TRACE(frames * 10 + offset);
        const std::size_t bytes = std::size_t{frames} * 2 * width;
        std::vector<uint8_t> raw(offset + bytes);
        for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
        const uint8_t* source = raw.data() + offset;

        // What ConvertSamples gives for the interleaved samples.
        std::vector<float> interleaved(std::size_t{frames} * 2);
        ASSERT_TRUE(ConvertSamples(code, source, interleaved.data(), frames * 2) || frames == 0);

        // Outputs that start one float off alignment as well.
        std::vector<float> left(frames + kGuard + 1);
        std::vector<float> right(frames + kGuard + 1);
        for (float& f : left) std::memcpy(&f, &kGuardBits, sizeof f);
        right = left;
        float* l = left.data() + (offset & 1u);
        float* r = right.data() + (offset & 1u);
        if (!ConvertStereo(code, source, l, r, frames)) {
          // No kernel for this code here: nothing may have been written.
          for (float f : left) ASSERT_EQ(Bits(f), kGuardBits);
          for (float f : right) ASSERT_EQ(Bits(f), kGuardBits);
          continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
          ASSERT_EQ(Bits(l[i]), Bits(interleaved[2 * i])) << "left " << i;
          ASSERT_EQ(Bits(r[i]), Bits(interleaved[2 * i + 1])) << "right " << i;
        }
        for (uint32_t g = 0; g < kGuard; ++g) {
          ASSERT_EQ(Bits(l[frames + g]), kGuardBits);
          ASSERT_EQ(Bits(r[frames + g]), kGuardBits);
        }
      }
    }
  }
}

}  // namespace
}  // namespace aiff
