// The split kernels (interleaved frames straight into one buffer per
// channel), the channel kernels and the one-channel conversion of mono
// streams, against the portable converters, bit for bit.
//
// A kernel converts whole groups of four or eight frames and leaves the rest
// to the portable loop, so faults hide at the seams: the step's reach past
// its last frame, a tail of one to a dozen frames, an unaligned source or
// output. Every length from 0 to 48 frames is tried at several byte offsets,
// and one whole raw block; the source ends exactly at its last byte, so that
// a kernel reading past it trips the address sanitizer, and every output has
// guard floats before and after it that must stay untouched. The bytes are
// random, so the float codes meet NaNs with payloads, infinities and
// subnormals along the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/convert.h"
#include "audio/convert_x86.h"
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

// Lengths around the vector steps, and a whole 32768-byte block.
std::vector<uint32_t> FrameCounts(uint32_t frame_bytes) {
  std::vector<uint32_t> counts;
  for (uint32_t n = 0; n <= 48; ++n) counts.push_back(n);
  counts.push_back(32768 / frame_bytes);
  return counts;
}

// `bytes` random bytes placed so that the last one ends the allocation.
std::vector<uint8_t> RandomSource(std::size_t offset, std::size_t bytes, std::mt19937& random) {
  std::vector<uint8_t> raw(offset + bytes);
  for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
  return raw;
}

// One guarded output: kGuard floats before and after the `frames` in use,
// which start one float off alignment when `shift` is set.
struct Guarded {
  Guarded(uint32_t frames, bool shift) : shift_(shift ? 1 : 0), floats_(frames + 2 * kGuard + 1) {
    for (float& f : floats_) std::memcpy(&f, &kGuardBits, sizeof f);
  }
  float* data() { return floats_.data() + kGuard + shift_; }
  bool GuardsUntouched(uint32_t frames) const {
    for (std::size_t i = 0; i < floats_.size(); ++i) {
      const bool in_use = i >= kGuard + shift_ && i < kGuard + shift_ + frames;
      if (!in_use && Bits(floats_[i]) != kGuardBits) return false;
    }
    return true;
  }
  std::size_t shift_;
  std::vector<float> floats_;
};

enum class Isa { kSsse3, kAvx2 };

const FormatKernels* SetOf(const SampleFormat& format, Isa isa) {
  return KernelsOf(format, isa == Isa::kSsse3 ? KernelIsa::kSsse3 : KernelIsa::kAvx2);
}

class SplitKernels : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
#if AIFF_HAVE_X86_KERNELS
    const bool available = GetParam() == Isa::kSsse3 ? x86::HasSsse3() : x86::HasAvx2();
#else
    const bool available = false;
#endif
    if (!available) {
      GTEST_SKIP() << "this processor lacks " << (GetParam() == Isa::kSsse3 ? "SSSE3" : "AVX2")
                   << ": its split kernels were not run";
    }
  }
};

TEST_P(SplitKernels, MatchThePortableConvertersAtEveryLength) {
  std::mt19937 random(20261223);
  int checked = 0;
  for (const SampleFormat& format : kSampleFormats) {
    const FormatKernels* set = SetOf(format, GetParam());
    if (set == nullptr) continue;
    SCOPED_TRACE(format.name);
    for (uint32_t channels = 2; channels <= kMaxSplitChannels; ++channels) {
      const SplitKernel split = set->split[channels];
      if (split == nullptr) continue;
      SCOPED_TRACE(std::to_string(channels) + " channels");
      const uint32_t frame_bytes = channels * format.width;
      for (uint32_t frames : FrameCounts(frame_bytes)) {
        for (uint32_t offset : {0u, 1u, 3u}) {
          SCOPED_TRACE(std::to_string(frames) + " frames at offset " + std::to_string(offset));
          const std::vector<uint8_t> raw =
              RandomSource(offset, std::size_t{frames} * frame_bytes, random);
          const uint8_t* source = raw.data() + offset;
          std::vector<float> interleaved(std::size_t{frames} * channels);
          format.portable(source, interleaved.data(), frames * channels);

          std::vector<Guarded> outputs;
          std::vector<float*> out;
          for (uint32_t c = 0; c < channels; ++c)
            outputs.emplace_back(frames, (offset + c) % 2 == 1);
          for (Guarded& g : outputs) out.push_back(g.data());
          split(source, out.data(), frames);
          for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_TRUE(outputs[c].GuardsUntouched(frames)) << "channel " << c;
            for (uint32_t i = 0; i < frames; ++i) {
              ASSERT_EQ(Bits(out[c][i]), Bits(interleaved[std::size_t{i} * channels + c]))
                  << "channel " << c << " frame " << i;
            }
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0) << "the table lists no split kernels for this level";
}

// The kernels for one channel of a mono stream, for every channel of 3 to 8
// channel frames: each reads that channel's samples only within the bytes
// from its first sample to its last, which here end the allocation, and
// gives the portable converter's bits.
TEST_P(SplitKernels, ChannelKernelsMatchThePortableConverters) {
  std::mt19937 random(20261224);
  int checked = 0;
  for (const SampleFormat& format : kSampleFormats) {
    const FormatKernels* set = SetOf(format, GetParam());
    if (set == nullptr) continue;
    SCOPED_TRACE(format.name);
    for (uint32_t channels = 3; channels <= kMaxSplitChannels; ++channels) {
      const ChannelKernel kernel = set->channel[channels];
      if (kernel == nullptr) continue;
      const uint32_t frame_bytes = channels * format.width;
      for (uint32_t channel = 0; channel < channels; ++channel) {
        for (uint32_t frames : FrameCounts(frame_bytes)) {
          const uint32_t offset = (channel + frames) % 4;
          SCOPED_TRACE(std::to_string(channels) + " channels, channel " + std::to_string(channel) +
                       ", " + std::to_string(frames) + " frames at offset " +
                       std::to_string(offset));
          const std::size_t bytes =
              frames == 0 ? 0 : std::size_t{frames - 1} * frame_bytes + format.width;
          const std::vector<uint8_t> raw = RandomSource(offset, bytes, random);
          const uint8_t* source = raw.data() + offset;
          Guarded out(frames, channel % 2 == 1);
          kernel(source, out.data(), frames);
          ASSERT_TRUE(out.GuardsUntouched(frames));
          for (uint32_t i = 0; i < frames; ++i) {
            float expected;
            format.portable(source + std::size_t{i} * frame_bytes, &expected, 1);
            ASSERT_EQ(Bits(out.data()[i]), Bits(expected)) << "frame " << i;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0) << "the table lists no channel kernels for this level";
}

INSTANTIATE_TEST_SUITE_P(Levels, SplitKernels, ::testing::Values(Isa::kSsse3, Isa::kAvx2),
                         [](const ::testing::TestParamInfo<Isa>& level) {
                           return std::string(level.param == Isa::kSsse3 ? "Ssse3" : "Avx2");
                         });

// A mono stream's conversion reads its own channel only: the source ends
// exactly at that channel's last sample, which lies before the last frame's
// other channels, and the values are the portable converter's. Whatever
// level this processor has.
TEST(OwnChannel, ConvertsOnlyItsChannel) {
  std::mt19937 random(11);
  for (const SampleFormat& format : kSampleFormats) {
    SCOPED_TRACE(format.name);
    for (uint32_t channels : {1u, 3u, 6u, 8u, 13u}) {
      const uint32_t frame_bytes = channels * format.width;
      for (uint32_t channel : {0u, channels / 2, channels - 1}) {
        for (uint32_t frames : {0u, 1u, 7u, 33u, 4097u}) {
          SCOPED_TRACE(std::to_string(channels) + " channels, channel " + std::to_string(channel) +
                       ", " + std::to_string(frames) + " frames");
          // Whole frames up to the last one's sample of `channel`.
          const std::size_t bytes =
              frames == 0 ? 0
                          : std::size_t{frames - 1} * frame_bytes + (channel + 1) * format.width;
          const std::vector<uint8_t> raw = RandomSource(0, bytes, random);
          const uint8_t* source = raw.data() + std::size_t{channel} * format.width;
          std::vector<float> expected(frames);
          for (uint32_t i = 0; i < frames; ++i) {
            format.portable(source + std::size_t{i} * frame_bytes, &expected[i], 1);
          }
          Guarded out(frames, channel % 2 == 1);
          ConvertChannel(format, source, frame_bytes, out.data(), frames);
          ASSERT_TRUE(out.GuardsUntouched(frames));
          for (uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(Bits(out.data()[i]), Bits(expected[i])) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace aiff
