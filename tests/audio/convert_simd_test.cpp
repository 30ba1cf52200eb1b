// The vector kernels against the portable converters, bit for bit.
//
// Each kernel handles whole groups of samples and leaves the rest to the
// portable loop, so faults hide at the seams: a group boundary, the unrolled
// loop's end, a tail of one to seven samples, an unaligned buffer. Every
// length from 0 to 100 is tried at several byte offsets of input and output;
// each input buffer ends exactly at the last sample, so that a kernel reading
// past it trips the address sanitizer, and each output is followed by guard
// floats that must stay untouched. Where the domain is small it is covered
// whole: every 8-bit and 16-bit value and every 24-bit value.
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

namespace aiff {
namespace {

using Converter = void (*)(const uint8_t*, float*, uint32_t);
using Bytes = std::vector<uint8_t>;

enum class Isa { kDispatch, kSsse3, kAvx2 };

struct Kernel {
  const char* name;
  Converter portable;
  Converter kernel;
  uint32_t width;
  Isa isa;
};

bool Available(Isa isa) {
#if AIFF_HAVE_X86_KERNELS
  if (isa == Isa::kSsse3) return x86::HasSsse3();
  if (isa == Isa::kAvx2) return x86::HasAvx2();
#endif
  return isa == Isa::kDispatch;
}

// The dispatching converters (whatever this processor selects) and every
// kernel for every instruction set, each beside its portable reference.
std::vector<Kernel> AllKernels() {
  std::vector<Kernel> kernels = {
      {"SignedInt8", portable::ConvertSignedInt8, ConvertSignedInt8, 1, Isa::kDispatch},
      {"UnsignedInt8", portable::ConvertUnsignedInt8, ConvertUnsignedInt8, 1, Isa::kDispatch},
      {"Int16Little", portable::ConvertInt16Little, ConvertInt16Little, 2, Isa::kDispatch},
      {"Int24Little", portable::ConvertInt24Little, ConvertInt24Little, 3, Isa::kDispatch},
      {"Int32Little", portable::ConvertInt32Little, ConvertInt32Little, 4, Isa::kDispatch},
      {"Float32Little", portable::ConvertFloat32Little, ConvertFloat32Little, 4, Isa::kDispatch},
      {"Float64Little", portable::ConvertFloat64Little, ConvertFloat64Little, 8, Isa::kDispatch},
      {"Int16Big", portable::ConvertInt16Big, ConvertInt16Big, 2, Isa::kDispatch},
      {"Int24Big", portable::ConvertInt24Big, ConvertInt24Big, 3, Isa::kDispatch},
      {"Int32Big", portable::ConvertInt32Big, ConvertInt32Big, 4, Isa::kDispatch},
      {"Float32Big", portable::ConvertFloat32Big, ConvertFloat32Big, 4, Isa::kDispatch},
  };
#if AIFF_HAVE_X86_KERNELS
  const std::vector<Kernel> x86_kernels = {
      {"SignedInt8Ssse3", portable::ConvertSignedInt8, x86::ConvertSignedInt8Ssse3, 1, Isa::kSsse3},
      {"UnsignedInt8Ssse3", portable::ConvertUnsignedInt8, x86::ConvertUnsignedInt8Ssse3, 1,
       Isa::kSsse3},
      {"Int16LittleSsse3", portable::ConvertInt16Little, x86::ConvertInt16LittleSsse3, 2,
       Isa::kSsse3},
      {"Int24LittleSsse3", portable::ConvertInt24Little, x86::ConvertInt24LittleSsse3, 3,
       Isa::kSsse3},
      {"Int16BigSsse3", portable::ConvertInt16Big, x86::ConvertInt16BigSsse3, 2, Isa::kSsse3},
      {"Int24BigSsse3", portable::ConvertInt24Big, x86::ConvertInt24BigSsse3, 3, Isa::kSsse3},
      {"Int32BigSsse3", portable::ConvertInt32Big, x86::ConvertInt32BigSsse3, 4, Isa::kSsse3},
      {"Float32BigSsse3", portable::ConvertFloat32Big, x86::ConvertFloat32BigSsse3, 4, Isa::kSsse3},
      {"SignedInt8Avx2", portable::ConvertSignedInt8, x86::ConvertSignedInt8Avx2, 1, Isa::kAvx2},
      {"UnsignedInt8Avx2", portable::ConvertUnsignedInt8, x86::ConvertUnsignedInt8Avx2, 1,
       Isa::kAvx2},
      {"Int16LittleAvx2", portable::ConvertInt16Little, x86::ConvertInt16LittleAvx2, 2, Isa::kAvx2},
      {"Int24LittleAvx2", portable::ConvertInt24Little, x86::ConvertInt24LittleAvx2, 3, Isa::kAvx2},
      {"Int32LittleAvx2", portable::ConvertInt32Little, x86::ConvertInt32LittleAvx2, 4, Isa::kAvx2},
      {"Float64LittleAvx2", portable::ConvertFloat64Little, x86::ConvertFloat64LittleAvx2, 8,
       Isa::kAvx2},
      {"Int16BigAvx2", portable::ConvertInt16Big, x86::ConvertInt16BigAvx2, 2, Isa::kAvx2},
      {"Int24BigAvx2", portable::ConvertInt24Big, x86::ConvertInt24BigAvx2, 3, Isa::kAvx2},
      {"Int32BigAvx2", portable::ConvertInt32Big, x86::ConvertInt32BigAvx2, 4, Isa::kAvx2},
      {"Float32BigAvx2", portable::ConvertFloat32Big, x86::ConvertFloat32BigAvx2, 4, Isa::kAvx2},
  };
  kernels.insert(kernels.end(), x86_kernels.begin(), x86_kernels.end());
#endif
  return kernels;
}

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

TEST(ConvertSimd, EveryLengthAndAlignmentMatchesPortable) {
  std::mt19937 random(20261222);
  for (const Kernel& k : AllKernels()) {
    if (!Available(k.isa)) continue;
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
TEST(ConvertSimd, FullBlocksMatchPortable) {
  std::mt19937 random(7);
  for (const Kernel& k : AllKernels()) {
    if (!Available(k.isa)) continue;
    SCOPED_TRACE(k.name);
    const uint32_t count = 32768 / k.width;
    ExpectSameBits(k, MixedInput(k.width, count, random), count, 0, 0);
    ExpectSameBits(k, MixedInput(k.width, count - 1, random), count - 1, 5, 1);
  }
}

// Every value of the 8-, 16- and 24-bit encodings, in both byte orders.
TEST(ConvertSimd, WholeDomainOfNarrowSamplesMatchesPortable) {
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
    for (const Kernel& k : AllKernels()) {
      if (!Available(k.isa) || k.width != width) continue;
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
    if (!Available(c.isa)) continue;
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

}  // namespace
}  // namespace aiff
