// Sample conversion to 32-bit float, compared bit for bit.
//
// The encodings an AIFF or AIFF-C file can select (8, 16, 24 and 32-bit
// big-endian integers and fl32) are checked through real imports of files
// whose samples are the values under test. The other encodings of the
// converter (little-endian, unsigned 8-bit, 64-bit float) cannot be reached
// from a file, so they are checked on the converter functions themselves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "audio/convert.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

// Sample format codes as the host's description reports them.
constexpr uint32_t kCodeSignedInt8 = 1;
constexpr uint32_t kCodeInt16Big = 8;
constexpr uint32_t kCodeInt24Big = 9;
constexpr uint32_t kCodeInt32Big = 10;
constexpr uint32_t kCodeFloat32Big = 11;

// An AIFF file of `channels` interleaved channels whose sample data is `raw`.
std::filesystem::path WriteIntegerFile(const std::string& name, int16_t channels, int16_t bits,
                                       const Bytes& raw) {
  const uint32_t frame_bytes =
      static_cast<uint32_t>(channels) * static_cast<uint32_t>((bits + 7) / 8);
  const auto frames = static_cast<uint32_t>(raw.size() / frame_bytes);
  const std::filesystem::path path = TempPath(name);
  aiffwriter::WriteFile(
      path, AiffBuilder("AIFF").Comm(channels, frames, bits, 44100.0).Ssnd(raw).Build());
  return path;
}

std::filesystem::path WriteFloatFile(const std::string& name, int16_t channels,
                                     const std::vector<float>& samples) {
  const std::filesystem::path path = TempPath(name);
  const auto frames = static_cast<uint32_t>(samples.size() / static_cast<std::size_t>(channels));
  aiffwriter::WriteFile(path, AiffBuilder("AIFC")
                                  .CommC(channels, frames, 32, 48000.0, "fl32", "32-bit float")
                                  .Ssnd(aiffwriter::EncodeFloat32Big(samples))
                                  .Build());
  return path;
}

// Imports the whole file with one request and returns the bits of every
// sample, channel by channel.
std::vector<std::vector<uint32_t>> ImportAllBits(const std::filesystem::path& path,
                                                 uint32_t expected_format) {
  PluginSession session(path);
  EXPECT_EQ(session.info_result(), 0);
  EXPECT_EQ(session.format(), expected_format);
  const auto frames = static_cast<uint32_t>(session.frames());
  ChannelBuffers buffers(session.channels(), frames);
  EXPECT_EQ(session.Import(0, frames, buffers), 0);
  EXPECT_TRUE(buffers.guards_untouched());
  std::vector<std::vector<uint32_t>> bits(session.channels());
  for (uint32_t c = 0; c < session.channels(); ++c) {
    for (uint32_t f = 0; f < frames; ++f) bits[c].push_back(buffers.bits(c, f));
  }
  return bits;
}

// The indexes of a table of `n` cases repeated `repeats` times, each repeat
// rotated by one, so that every case is converted at many positions of a
// block, also inside any run that a vectorised converter takes at once.
std::vector<std::size_t> Tiled(std::size_t n, std::size_t repeats = 37) {
  std::vector<std::size_t> order;
  for (std::size_t r = 0; r < repeats; ++r) {
    for (std::size_t i = 0; i < n; ++i) order.push_back((i + r) % n);
  }
  return order;
}

// v × 2^-shift, computed in double (exact for these magnitudes) and then
// narrowed, which is exact as well.
uint32_t ScaledBits(int64_t v, int shift) {
  return FloatBits(static_cast<float>(std::ldexp(static_cast<double>(v), -shift)));
}

// The 32-bit integer rule: the nearest float to the integer (ties to even),
// then × 2^-31. The double holds the integer exactly, so its narrowing is the
// one rounding.
uint32_t Int32Bits(int32_t v) {
  const auto nearest = static_cast<float>(static_cast<double>(v));
  return FloatBits(static_cast<float>(std::ldexp(static_cast<double>(nearest), -31)));
}

TEST(ConversionImport, EverySigned8BitValueInBothChannels) {
  // Channel 0 counts up through all 256 bytes, channel 1 counts down, so the
  // stereo delivery is checked as well.
  Bytes raw;
  for (uint32_t i = 0; i < 256; ++i) {
    raw.push_back(static_cast<uint8_t>(i));
    raw.push_back(static_cast<uint8_t>(255 - i));
  }
  const auto bits = ImportAllBits(WriteIntegerFile("s8.aif", 2, 8, raw), kCodeSignedInt8);
  ASSERT_EQ(bits.size(), 2u);
  for (uint32_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits[0][i], ScaledBits(static_cast<int8_t>(i), 7));
    EXPECT_EQ(bits[1][i], ScaledBits(static_cast<int8_t>(255 - i), 7));
  }
  EXPECT_EQ(bits[0][0x80], FloatBits(-1.0f));
  EXPECT_EQ(bits[0][0x7F], FloatBits(0.9921875f));
  EXPECT_EQ(bits[0][0x00], 0u);  // +0.0, not -0.0
}

TEST(ConversionImport, EverySigned16BitValueInOneImport) {
  // One mono file of 65536 frames, frame f holding the 16-bit pattern f: all
  // values, across several blocks, with one request.
  Bytes raw;
  for (uint32_t f = 0; f < 65536; ++f) {
    raw.push_back(static_cast<uint8_t>(f >> 8));
    raw.push_back(static_cast<uint8_t>(f));
  }
  const auto bits = ImportAllBits(WriteIntegerFile("s16.aif", 1, 16, raw), kCodeInt16Big);
  ASSERT_EQ(bits.size(), 1u);
  ASSERT_EQ(bits[0].size(), 65536u);
  uint32_t mismatches = 0;
  for (uint32_t f = 0; f < 65536; ++f) {
    const uint32_t expected = ScaledBits(static_cast<int16_t>(static_cast<uint16_t>(f)), 15);
    if (bits[0][f] != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "16-bit pattern " << f << ": bits " << std::hex << bits[0][f]
                    << ", expected " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(bits[0][0x8000], FloatBits(-1.0f));
  EXPECT_EQ(bits[0][0x7FFF], FloatBits(0.999969482421875f));
  EXPECT_EQ(bits[0][0x0001], FloatBits(3.0517578125e-05f));
}

struct RawCase {
  std::array<uint8_t, 4> bytes;  // in file order; 24-bit cases use the first 3
  float expected;
};

// 24-bit: both ends of the range, the smallest steps either side of zero,
// halves, and a value whose every byte matters (a byte-order slip shows).
constexpr std::array<RawCase, 10> k24BitCases = {{
    {{0x80, 0x00, 0x00}, -1.0f},
    {{0x7F, 0xFF, 0xFF}, 0.99999988079071044921875f},
    {{0x00, 0x00, 0x01}, 0x1p-23f},
    {{0xFF, 0xFF, 0xFF}, -0x1p-23f},
    {{0x00, 0x00, 0x00}, 0.0f},
    {{0x40, 0x00, 0x00}, 0.5f},
    {{0xC0, 0x00, 0x00}, -0.5f},
    {{0x80, 0x00, 0x01}, -1.0f + 0x1p-23f},
    {{0x00, 0x80, 0x00}, 0x1p-8f},
    {{0x12, 0x34, 0x56}, static_cast<float>(0x123456) * 0x1p-23f},
}};

TEST(ConversionImport, Int24Edges) {
  const std::vector<std::size_t> order = Tiled(k24BitCases.size());
  Bytes raw;
  for (std::size_t i : order) {
    raw.insert(raw.end(), k24BitCases[i].bytes.begin(), k24BitCases[i].bytes.begin() + 3);
  }
  const auto bits = ImportAllBits(WriteIntegerFile("s24.aif", 1, 24, raw), kCodeInt24Big);
  ASSERT_EQ(bits[0].size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_EQ(bits[0][k], FloatBits(k24BitCases[order[k]].expected));
  }
}

// 32-bit: the integer is first rounded to the nearest float (spacing 128 just
// below 2^31), ties to even, then scaled. Chosen: the ends of the range, the
// last value below the tie that makes 1.0 and the tie itself, a tie that goes
// down to the even neighbour, ties and non-ties just above 2^24 (where
// rounding starts), and the smallest steps.
constexpr std::array<RawCase, 19> k32BitCases = {{
    {{0x7F, 0xFF, 0xFF, 0xFF}, 1.0f},
    {{0x7F, 0xFF, 0xFF, 0xC0}, 1.0f},         // 2^31 - 64: tie, to the even 2^31
    {{0x7F, 0xFF, 0xFF, 0xBF}, 0.99999994f},  // just below the tie
    {{0x7F, 0xFF, 0xFF, 0x80}, 0.99999994f},  // exact: 2^31 - 128
    {{0x7F, 0xFF, 0xFF, 0x40}, 0.99999988f},  // tie, down to the even 2^31 - 256
    {{0x7F, 0xFF, 0xFF, 0x41}, 0.99999994f},
    {{0x80, 0x00, 0x00, 0x00}, -1.0f},
    {{0x80, 0x00, 0x00, 0x01}, -1.0f},
    {{0x80, 0x00, 0x00, 0x40}, -1.0f},  // tie, to the even -2^31
    {{0x80, 0x00, 0x00, 0x41}, -0.99999994f},
    {{0x00, 0x00, 0x00, 0x01}, 0x1p-31f},
    {{0xFF, 0xFF, 0xFF, 0xFF}, -0x1p-31f},
    {{0x00, 0x00, 0x00, 0x00}, 0.0f},
    {{0x01, 0x00, 0x00, 0x01}, 0x1p-7f},                          // 2^24 + 1: tie, down
    {{0x01, 0x00, 0x00, 0x02}, (16777216.0f + 2.0f) * 0x1p-31f},  // exact
    {{0x01, 0x00, 0x00, 0x03}, (16777216.0f + 4.0f) * 0x1p-31f},  // 2^24 + 3: tie, up
    {{0xFE, 0xFF, 0xFF, 0xFF}, -0x1p-7f},                         // -(2^24 + 1): tie
    {{0x00, 0xFF, 0xFF, 0xFF}, 16777215.0f * 0x1p-31f},           // exact below 2^24
    {{0x40, 0x00, 0x00, 0x00}, 0.5f},
}};

int32_t BigEndian32(const std::array<uint8_t, 4>& b) {
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
                              b[3]);
}

TEST(ConversionImport, Int32EdgesTopValuesAndRandomValues) {
  // The edge table, then every one of the top 64 values and the one below
  // them, then random values checked against the rounding rule.
  const std::vector<std::size_t> order = Tiled(k32BitCases.size());
  std::vector<int32_t> values;
  for (std::size_t i : order) values.push_back(BigEndian32(k32BitCases[i].bytes));
  const std::size_t top_begin = values.size();
  for (int32_t v = INT32_MAX - 64; v != INT32_MAX; ++v) values.push_back(v + 1);
  const std::size_t random_begin = values.size();
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int32_t>(random()));

  const auto bits = ImportAllBits(
      WriteIntegerFile("s32.aif", 1, 32, aiffwriter::EncodeBigEndian(values, 4)), kCodeInt32Big);
  ASSERT_EQ(bits[0].size(), values.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_EQ(bits[0][k], FloatBits(k32BitCases[order[k]].expected));
  }
  for (std::size_t i = top_begin; i < random_begin; ++i) {
    SCOPED_TRACE(values[i]);
    EXPECT_EQ(bits[0][i], FloatBits(1.0f));
  }
  uint32_t mismatches = 0;
  for (std::size_t i = random_begin; i < values.size(); ++i) {
    if (bits[0][i] != Int32Bits(values[i]) && ++mismatches <= 10) {
      ADD_FAILURE() << "32-bit value " << values[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// fl32 samples keep their bits: NaNs with their payloads and signs (quiet and
// signalling), infinities, both zeros, denormals, the largest finite values,
// and values beyond ±1.0, which are not clipped.
constexpr std::array<uint32_t, 18> kFloatBitCases = {
    0x3F800000,  // 1.0
    0x40000000,  // 2.0
    0xC0000000,  // -2.0
    0x7F800000,  // +inf
    0xFF800000,  // -inf
    0x7FC00000,  // quiet NaN
    0x7FC12345,  // quiet NaN with a payload
    0xFFC00001,  // negative quiet NaN with a payload
    0x7F800001,  // signalling NaN
    0x7FBFFFFF,  // signalling NaN, largest payload
    0x00000000,  // +0.0
    0x80000000,  // -0.0
    0x00000001,  // smallest denormal
    0x807FFFFF,  // largest negative denormal
    0x00800000,  // smallest normal
    0x7F7FFFFF,  // largest finite
    0xFF7FFFFF,  // most negative finite
    0x3F7FFFFF,  // just below 1.0
};

TEST(ConversionImport, Float32KeepsEveryBit) {
  // Stereo: channel 1 holds the table in reverse order.
  const std::vector<std::size_t> order = Tiled(kFloatBitCases.size());
  const std::size_t last = kFloatBitCases.size() - 1;
  std::vector<float> samples;
  for (std::size_t i : order) {
    samples.push_back(BitsFloat(kFloatBitCases[i]));
    samples.push_back(BitsFloat(kFloatBitCases[last - i]));
  }
  const auto bits = ImportAllBits(WriteFloatFile("fl32.aifc", 2, samples), kCodeFloat32Big);
  ASSERT_EQ(bits.size(), 2u);
  ASSERT_EQ(bits[0].size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_EQ(bits[0][k], kFloatBitCases[order[k]]);
    EXPECT_EQ(bits[1][k], kFloatBitCases[last - order[k]]);
  }
}

// The encodings no file selects, on the converter functions.

std::vector<uint32_t> Convert(uint32_t code, const Bytes& raw, uint32_t count) {
  std::vector<float> out(count + 1, BitsFloat(ChannelBuffers::kPatternBits));
  EXPECT_TRUE(aiff::ConvertSamples(code, raw.data(), out.data(), count));
  EXPECT_EQ(FloatBits(out[count]), ChannelBuffers::kPatternBits) << "wrote past the samples";
  std::vector<uint32_t> bits;
  for (uint32_t i = 0; i < count; ++i) bits.push_back(FloatBits(out[i]));
  return bits;
}

TEST(ConverterFunctions, EveryUnsigned8BitValue) {
  Bytes raw;
  for (uint32_t i = 0; i < 256; ++i) raw.push_back(static_cast<uint8_t>(i));
  const auto bits = Convert(aiff::FormatUnsignedInt8, raw, 256);
  for (uint32_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits[i], ScaledBits(static_cast<int64_t>(i) - 128, 7));
  }
  EXPECT_EQ(bits[0x00], FloatBits(-1.0f));
  EXPECT_EQ(bits[0x80], 0u);
  EXPECT_EQ(bits[0xFF], FloatBits(0.9921875f));
}

TEST(ConverterFunctions, EveryLittleEndian16BitValue) {
  Bytes raw;
  for (uint32_t v = 0; v < 65536; ++v) {
    raw.push_back(static_cast<uint8_t>(v));
    raw.push_back(static_cast<uint8_t>(v >> 8));
  }
  const auto bits = Convert(aiff::FormatInt16Little, raw, 65536);
  uint32_t mismatches = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    if (bits[v] != ScaledBits(static_cast<int16_t>(static_cast<uint16_t>(v)), 15) &&
        ++mismatches <= 10) {
      ADD_FAILURE() << "16-bit pattern " << v;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(bits[0x8000], FloatBits(-1.0f));  // bytes 00 80
}

TEST(ConverterFunctions, LittleEndian24And32BitEdges) {
  // The big-endian tables with their bytes reversed.
  const std::vector<std::size_t> order24 = Tiled(k24BitCases.size());
  Bytes raw24;
  for (std::size_t i : order24) {
    const auto& b = k24BitCases[i].bytes;
    raw24.insert(raw24.end(), {b[2], b[1], b[0]});
  }
  const auto bits24 =
      Convert(aiff::FormatInt24Little, raw24, static_cast<uint32_t>(order24.size()));
  for (std::size_t k = 0; k < order24.size(); ++k) {
    SCOPED_TRACE(order24[k]);
    EXPECT_EQ(bits24[k], FloatBits(k24BitCases[order24[k]].expected));
  }

  const std::vector<std::size_t> order32 = Tiled(k32BitCases.size());
  Bytes raw32;
  for (std::size_t i : order32) {
    const auto& b = k32BitCases[i].bytes;
    raw32.insert(raw32.end(), {b[3], b[2], b[1], b[0]});
  }
  const auto bits32 =
      Convert(aiff::FormatInt32Little, raw32, static_cast<uint32_t>(order32.size()));
  for (std::size_t k = 0; k < order32.size(); ++k) {
    SCOPED_TRACE(order32[k]);
    EXPECT_EQ(bits32[k], FloatBits(k32BitCases[order32[k]].expected));
  }
}

TEST(ConverterFunctions, LittleEndianFloat32KeepsEveryBit) {
  const std::vector<std::size_t> order = Tiled(kFloatBitCases.size());
  Bytes raw;
  for (std::size_t i : order) {
    const uint32_t b = kFloatBitCases[i];
    raw.insert(raw.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                           static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24)});
  }
  const auto bits = Convert(aiff::FormatFloat32Little, raw, static_cast<uint32_t>(order.size()));
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_EQ(bits[k], kFloatBitCases[order[k]]);
  }
}

TEST(ConverterFunctions, Float64RoundsToNearestEvenAndOverflowsToInfinity) {
  struct Case {
    double in;
    uint32_t expected;
  };
  // Overflow either side, ties at 1.0 (down to even, up to even), a value
  // just past a tie, the largest float and the tie above it (to infinity,
  // since the largest float's significand is odd), underflow to both zeros,
  // and the denormal range.
  const std::array<Case, 14> cases = {{
      {1.0e300, 0x7F800000},
      {-1.0e300, 0xFF800000},
      {1.0, 0x3F800000},
      {1.0 + 0x1p-24, 0x3F800000},
      {1.0 + 3 * 0x1p-24, 0x3F800002},
      {1.0 + 0x1p-24 + 0x1p-52, 0x3F800001},
      {static_cast<double>(std::numeric_limits<float>::max()), 0x7F7FFFFF},
      {static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103, 0x7F800000},
      {-0.0, 0x80000000},
      {1.0e-50, 0x00000000},
      {-1.0e-50, 0x80000000},
      {0x1p-149, 0x00000001},
      {0x1p-150, 0x00000000},
      {0x1p-150 + 0x1p-160, 0x00000001},
  }};
  Bytes raw;
  for (const Case& c : cases) {
    uint64_t u;
    std::memcpy(&u, &c.in, sizeof u);
    for (int b = 0; b < 8; ++b) raw.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  const auto bits = Convert(aiff::FormatFloat64Little, raw, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits[i], cases[i].expected);
  }

  // A NaN stays a NaN of the same sign.
  const Bytes nan = {0x01, 0, 0, 0, 0, 0, 0xF8, 0xFF};  // negative quiet NaN with a payload
  const auto nan_bits = Convert(aiff::FormatFloat64Little, nan, 1);
  EXPECT_TRUE(std::isnan(BitsFloat(nan_bits[0])));
  EXPECT_NE(nan_bits[0] & 0x80000000u, 0u);
}

TEST(ConverterFunctions, DispatchByCodeAndNoConversionForOthers) {
  // Each code reaches its own converter: the same bytes read eleven ways.
  const Bytes raw = {0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xF0, 0x3F};
  double as_double;  // 1.0 plus a few low bits
  std::memcpy(&as_double, raw.data(), sizeof as_double);
  struct Case {
    uint32_t code;
    uint32_t expected;  // the bits of the first float
  };
  const std::array<Case, 11> cases = {{
      {1, FloatBits(-1.0f)},
      {2, 0u},
      {3, FloatBits(128.0f * 0x1p-15f)},
      {4, FloatBits(128.0f * 0x1p-23f)},
      {5, FloatBits(static_cast<float>(0x3F000080) * 0x1p-31f)},
      {6, 0x3F000080},
      {7, FloatBits(static_cast<float>(as_double))},
      {8, FloatBits(-1.0f)},
      {9, FloatBits(-1.0f)},
      {10, FloatBits(static_cast<float>(static_cast<int32_t>(0x8000003Fu)) * 0x1p-31f)},
      {11, 0x8000003F},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    float out = BitsFloat(ChannelBuffers::kPatternBits);
    EXPECT_TRUE(aiff::ConvertSamples(c.code, raw.data(), &out, 1));
    EXPECT_EQ(FloatBits(out), c.expected);
  }
  for (uint32_t code : {0u, 12u, 13u, 14u, 15u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    float out = BitsFloat(ChannelBuffers::kPatternBits);
    EXPECT_FALSE(aiff::ConvertSamples(code, raw.data(), &out, 1));
    EXPECT_EQ(FloatBits(out), ChannelBuffers::kPatternBits);
  }
}

}  // namespace
}  // namespace aiff_test
