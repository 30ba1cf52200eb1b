// The vector kernels against the portable converters, bit for bit.
//
// Each kernel handles whole groups of samples and leaves the rest to the
// portable loop, so faults hide at the seams: a group boundary, the unrolled
// loop's end, a tail of one to seven samples, an unaligned buffer. Every
// length from 0 to 100 is tried at several byte offsets of input and output;
// each input buffer ends exactly at the last sample, so that a kernel reading
// past it trips the address sanitizer, and each output is followed by guard
// floats that must stay untouched. Where the domain is small it is covered
// whole: every 8-bit and 16-bit value and every 24-bit value. The kernels
// come from the table of sample formats, one processor level per test
// instance; a level this processor lacks is reported as skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/convert.h"
#include "audio/convert_portable.h"
#include "audio/convert_x86.h"
#include "audio/sample_format.h"

namespace aiff {
namespace {

using Bytes = std::vector<uint8_t>;

// The processor levels whose kernels the tests check. kDispatch is what the
// dispatch picks on this processor (the portable code where it has neither
// set); the other two are the sets of the table of sample formats, which run
// only where the processor has the instructions.
enum class Isa { kDispatch, kSsse3, kAvx2 };

struct Kernel {
  std::string name;
  Converter portable;
  Converter kernel;
  uint32_t width;
};

bool Available(Isa isa) {
#if AIFF_HAVE_X86_KERNELS
  if (isa == Isa::kSsse3) return x86::HasSsse3();
  if (isa == Isa::kAvx2) return x86::HasAvx2();
#endif
  return isa == Isa::kDispatch;
}

std::string IsaName(Isa isa) {
  switch (isa) {
    case Isa::kDispatch:
      return "Dispatch";
    case Isa::kSsse3:
      return "Ssse3";
    case Isa::kAvx2:
      return "Avx2";
  }
  return "?";
}

// The converters of one level, each beside its portable reference, read
// from the table.
std::vector<Kernel> KernelsOf(Isa isa) {
  std::vector<Kernel> kernels;
  for (const SampleFormat& format : kSampleFormats) {
    const FormatKernels* set = isa == Isa::kSsse3  ? KernelsOf(format, KernelIsa::kSsse3)
                               : isa == Isa::kAvx2 ? KernelsOf(format, KernelIsa::kAvx2)
                                                   : nullptr;
    const Converter kernel = isa == Isa::kDispatch ? PickConverter(format)
                             : set == nullptr      ? nullptr
                                                   : set->convert;
    if (kernel == nullptr) continue;
    kernels.push_back({format.name, format.portable, kernel, format.width});
  }
  return kernels;
}

class ConvertSimd : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!Available(GetParam())) {
      GTEST_SKIP() << "this processor lacks " << (GetParam() == Isa::kSsse3 ? "SSSE3" : "AVX2")
                   << ": its kernels were not run";
    }
  }
};

// Samples worth meeting at every position: zero, both extremes and their
// neighbours, the sign boundary, and for 4 and 8 bytes the values whose
// conversion rounds (the top 64 integers below 2^31, ties, doubles beyond
// the float range), NaNs with payloads (quiet and signalling), infinities
// and subnormals. Each is given most significant byte first and laid out in
// both byte orders, so that every kernel meets each in its own order.
std::vector<Bytes> EdgeSamples(uint32_t width) {
  std::vector<Bytes> big;
  auto add = [&](uint64_t value) {
    Bytes sample(width);
    for (uint32_t b = 0; b < width; ++b) {
      sample[b] = static_cast<uint8_t>(value >> (8 * (width - 1 - b)));
    }
    big.push_back(sample);
  };
  const uint64_t top = uint64_t{1} << (8 * width - 1);
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, top - 1, top, top + 1, 2 * top - 1}) add(v);
  if (width == 4) {
    for (uint64_t v :
         {0x7FFFFFC0u, 0x7FFFFFBFu, 0x7FFFFFFFu, 0x80000001u, 0x01000001u, 0x01000003u, 0x7FA5A5A5u,
          0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x3F800000u}) {
      add(v);
    }
  }
  if (width == 8) {
    auto add_double = [&](double d) {
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      add(bits);
    };
    for (double d : {1.0, -1.0, 1.0e300, -1.0e300, 1.0e-300, 3.4028235677973366e38, 1.0 + 0x1p-24,
                     1.0 + 0x1p-23 + 0x1p-24, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 0x1p-149, 0x1p-150}) {
      add_double(d);
    }
    add(0x7FF0000000000001u);  // a signalling NaN
    add(0xFFF8000000000123u);  // a quiet NaN with a payload
  }
  std::vector<Bytes> both = big;
  for (Bytes sample : big) {
    std::reverse(sample.begin(), sample.end());
    both.push_back(sample);
  }
  return both;
}

// `count` samples: edge samples at every few positions, random bytes between.
Bytes MixedInput(uint32_t width, uint32_t count, std::mt19937& random) {
  const std::vector<Bytes> edges = EdgeSamples(width);
  Bytes raw(std::size_t{count} * width);
  for (uint8_t& byte : raw) byte = static_cast<uint8_t>(random());
  for (uint32_t i = 0; i < count; ++i) {
    if (random() % 3 == 0) {
      const Bytes& edge = edges[random() % edges.size()];
      std::copy(edge.begin(), edge.end(), raw.begin() + std::ptrdiff_t{i} * width);
    }
  }
  return raw;
}

std::vector<uint32_t> Bits(const float* values, std::size_t count) {
  std::vector<uint32_t> bits(count);
  if (count != 0) std::memcpy(bits.data(), values, count * sizeof(float));
  return bits;
}

constexpr uint32_t kGuardBits = 0x7FB0B0B0;  // a NaN no conversion produces
constexpr std::size_t kGuard = 9;

// Converts `raw` (count samples) with `kernel` into an output offset by
// `out_offset` floats, from an input whose last byte ends its allocation, and
// checks the bits against the portable converter and the guards after it.
void ExpectSameBits(const Kernel& k, const Bytes& raw, uint32_t count, std::size_t raw_offset,
                    std::size_t out_offset) {
  Bytes placed(raw_offset + raw.size());
  std::copy(raw.begin(), raw.end(), placed.begin() + static_cast<std::ptrdiff_t>(raw_offset));
  const uint8_t* input = placed.data() + raw_offset;

  std::vector<float> expected(count);
  k.portable(input, expected.data(), count);

  std::vector<uint32_t> out_bits(out_offset + count + kGuard, kGuardBits);
  std::vector<float> out(out_bits.size());
  std::memcpy(out.data(), out_bits.data(), out.size() * sizeof(float));
  k.kernel(input, out.data() + out_offset, count);

  const std::vector<uint32_t> got = Bits(out.data(), out.size());
  for (std::size_t i = 0; i < out_offset; ++i) ASSERT_EQ(got[i], kGuardBits) << "before " << i;
  ASSERT_EQ(std::vector<uint32_t>(got.begin() + static_cast<std::ptrdiff_t>(out_offset),
                                  got.begin() + static_cast<std::ptrdiff_t>(out_offset + count)),
            Bits(expected.data(), count));
  for (std::size_t i = out_offset + count; i < got.size(); ++i) {
    ASSERT_EQ(got[i], kGuardBits) << "guard " << i - out_offset - count;
  }
}

TEST_P(ConvertSimd, EveryLengthAndAlignmentMatchesPortable) {
  std::mt19937 random(20261222);
  for (const Kernel& k : KernelsOf(GetParam())) {
    SCOPED_TRACE(k.name);
    for (uint32_t count = 0; count <= 100; ++count) {
      SCOPED_TRACE("count " + std::to_string(count));
      const Bytes raw = MixedInput(k.width, count, random);
      for (std::size_t raw_offset : {0u, 1u, 3u, 7u}) {
        for (std::size_t out_offset : {0u, 1u, 3u}) {
          SCOPED_TRACE("offsets " + std::to_string(raw_offset) + "/" + std::to_string(out_offset));
          ExpectSameBits(k, raw, count, raw_offset, out_offset);
        }
      }
    }
  }
}

// A whole raw block: the unrolled loops run many times.
TEST_P(ConvertSimd, FullBlocksMatchPortable) {
  std::mt19937 random(7);
  for (const Kernel& k : KernelsOf(GetParam())) {
    SCOPED_TRACE(k.name);
    const uint32_t count = 32768 / k.width;
    ExpectSameBits(k, MixedInput(k.width, count, random), count, 0, 0);
    ExpectSameBits(k, MixedInput(k.width, count - 1, random), count - 1, 5, 1);
  }
}

// Every value of the 8-, 16- and 24-bit encodings, in both byte orders.
TEST_P(ConvertSimd, WholeDomainOfNarrowSamplesMatchesPortable) {
  constexpr uint32_t kMaxCount = 1u << 24;
  std::vector<float> expected(kMaxCount);
  std::vector<float> got(kMaxCount);
  for (uint32_t width = 1; width <= 3; ++width) {
    const uint32_t count = 1u << (8 * width);
    Bytes raw(std::size_t{count} * width);
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t b = 0; b < width; ++b) {
        raw[std::size_t{v} * width + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
    for (const Kernel& k : KernelsOf(GetParam())) {
      if (k.width != width) continue;
      SCOPED_TRACE(k.name);
      k.portable(raw.data(), expected.data(), count);
      k.kernel(raw.data(), got.data(), count);
      ASSERT_EQ(std::memcmp(got.data(), expected.data(), std::size_t{count} * sizeof(float)), 0);
    }
  }
}

#if AIFF_HAVE_X86_KERNELS
// The stereo deinterleave kernels read source[0], source[2], ... up to the
// last frame's sample and no further: each source ends its allocation there.
TEST(ConvertSimd, StereoDeinterleaveMatchesStridedCopy) {
  struct Copy {
    const char* name;
    void (*copy)(const float*, float*, uint32_t);
    Isa isa;
  };
  const std::array<Copy, 2> copies = {
      {{"Sse2", x86::CopyStride2Sse2, Isa::kDispatch}, {"Avx2", x86::CopyStride2Avx2, Isa::kAvx2}}};
  std::mt19937 random(3);
  for (const Copy& c : copies) {
    if (!Available(c.isa)) {
      GTEST_SKIP() << "this processor lacks AVX2: only the SSE2 copy was checked";
    }
    SCOPED_TRACE(c.name);
    for (uint32_t count : [] {
           std::vector<uint32_t> counts;
           for (uint32_t n = 0; n <= 100; ++n) counts.push_back(n);
           counts.push_back(8192);
           return counts;
         }()) {
      SCOPED_TRACE("count " + std::to_string(count));
      for (std::size_t offset : {0u, 1u, 3u}) {
        const std::size_t used = count == 0 ? 0 : 2 * std::size_t{count} - 1;
        std::vector<float> source(offset + used);
        for (float& f : source) f = static_cast<float>(random()) - 2147483648.0f;
        std::vector<float> expected(count);
        portable::CopyStrided(source.data() + offset, 2, expected.data(), count);
        std::vector<float> out(offset + count + kGuard, -7.0f);
        c.copy(source.data() + offset, out.data() + offset, count);
        ASSERT_EQ(Bits(out.data() + offset, count), Bits(expected.data(), count));
        for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(out[i], -7.0f);
        for (std::size_t i = offset + count; i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f);
      }
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Levels, ConvertSimd,
                         ::testing::Values(Isa::kDispatch, Isa::kSsse3, Isa::kAvx2),
                         [](const ::testing::TestParamInfo<Isa>& level) {
                           return IsaName(level.param);
                         });

}  // namespace
}  // namespace aiff
