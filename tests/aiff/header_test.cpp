// Decoding the COMM chunk into the description: the sample format chosen for
// each sample size and compression type, the rate, and the headers that are
// refused, seen through get-info (and imports where only they show it).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "support/hosted_file.h"

namespace aiff_test {
namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;
using Rate = std::array<uint8_t, 10>;

// Every sample size a file may have in 1 to 4 bytes, in AIFF and in AIFF-C
// with "NONE": the format follows the whole bytes per sample, and channels,
// frames and rate pass through.
TEST(HeaderDecoding, EveryIntegerWidthGetsItsFormat) {
  constexpr std::array<uint32_t, 5> kFormatForBytes = {0, 1, 8, 9, 10};
  for (bool aifc : {false, true}) {
    for (int16_t bits = 1; bits <= 32; ++bits) {
      SCOPED_TRACE(::testing::Message() << bits << " bits" << (aifc ? ", AIFF-C" : ""));
      const auto channels = static_cast<int16_t>(1 + bits % 4);
      const auto frames = static_cast<uint32_t>(100 + bits);
      const Description d = Describe(WriteFixture(
          "width.aif", aiffwriter::MakePcmFile(channels, frames, bits, 22050.0, aifc)));
      EXPECT_EQ(d.result, kNoError);
      EXPECT_EQ(d.format(), kFormatForBytes[static_cast<std::size_t>(bits + 7) / 8]);
      EXPECT_EQ(d.channels(), static_cast<uint32_t>(channels));
      EXPECT_EQ(d.frames(), frames);
      EXPECT_EQ(d.rate_bits(), Bits(22050.0f));
    }
  }
}

// AIFF-C compression types: "NONE", none at all (an 18-byte COMM) and "fl32"
// are read; "fl32" is 4-byte float whatever the sample size field says. Every
// other type, including other spellings of these, is refused after the rate is
// written and before a format is.
TEST(HeaderDecoding, CompressionTypes) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    std::optional<uint32_t> format;  // nullopt: left untouched
  };
  const auto aifc = [](const std::string& type, int16_t bits) {
    return AiffBuilder("AIFC")
        .Chunk("FVER", {0xA2, 0x80, 0x51, 0x40})
        .CommC(2, 8, bits, 11025.0, type, "name")
        .Ssnd(Bytes(64, 0))
        .Build();
  };
  const std::vector<Case> cases = {
      {"NONE", aifc("NONE", 16), kNoError, 8u},
      {"NONE, 24 bits", aifc("NONE", 24), kNoError, 9u},
      {"18-byte COMM", AiffBuilder("AIFC").Comm(2, 8, 16, 11025.0).Ssnd(Bytes(32, 0)).Build(),
       kNoError, 8u},
      {"fl32", aifc("fl32", 32), kNoError, 11u},
      {"fl32 with sample size 64", aifc("fl32", 64), kNoError, 11u},
      {"fl32 with sample size 8", aifc("fl32", 8), kNoError, 11u},
      {"none", aifc("none", 16), kUnsupportedCompression, std::nullopt},
      {"FL32", aifc("FL32", 32), kUnsupportedCompression, std::nullopt},
      {"sowt", aifc("sowt", 16), kUnsupportedCompression, std::nullopt},
      {"fl64", aifc("fl64", 64), kUnsupportedCompression, std::nullopt},
      {"ulaw", aifc("ulaw", 16), kUnsupportedCompression, std::nullopt},
      {"alaw", aifc("alaw", 16), kUnsupportedCompression, std::nullopt},
      {"ima4", aifc("ima4", 16), kUnsupportedCompression, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Description d = Describe(WriteFixture("type.aifc", c.file));
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.rate_bits(), Bits(11025.0f));
    if (c.format) {
      EXPECT_EQ(d.format(), *c.format);
    } else {
      EXPECT_TRUE(Unchanged(d.before, d.after, kFormatBytes));
    }
    if (c.result == kNoError) {
      EXPECT_EQ(d.channels(), 2u);
      EXPECT_EQ(d.frames(), 8);
    }
  }
}

// "fl32" samples are 4-byte floats whatever the sample size field says: the
// frames import as the floats written, not as 8-byte or 1-byte samples.
TEST(HeaderDecoding, Fl32IgnoresTheSampleSizeField) {
  const std::vector<float> values = {0.5f, -1.25f, 3.0e-3f, -0.0f, 1.0f, 0.75f};
  for (int16_t bits : std::array<int16_t, 4>{32, 64, 8, 24}) {
    SCOPED_TRACE(bits);
    const Bytes file = AiffBuilder("AIFC")
                           .CommC(2, 3, bits, 48000.0, "fl32", "32-bit floating point")
                           .Ssnd(aiffwriter::EncodeFloat32Big(values))
                           .Build();
    HostedFile hosted(WriteFixture("float.aifc", file));
    ASSERT_EQ(hosted.Open(), kNoError);
    ASSERT_EQ(DescribeOpen(hosted).result, kNoError);
    const ChannelBuffers buffers(2, 3);
    ASSERT_EQ(Import(kSelectorImportAudio, hosted.context(), 0, 3, buffers), kNoError);
    for (uint32_t f = 0; f < 3; ++f) {
      for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(buffers.bits(c, f), Bits(values[f * 2 + c])) << c << "/" << f;
      }
    }
    EXPECT_EQ(hosted.Dispose(), kNoError);
  }
}

// Only "AIFF" and "AIFC" are form types; any other is refused with the rate
// written and the format not.
TEST(HeaderDecoding, OtherFormTypesAreRefused) {
  for (const char* form : {"AIFX", "aiff", "aifc", "WAVE", "AIF "}) {
    SCOPED_TRACE(form);
    const Description d = Describe(WriteFixture(
        "form.aif", AiffBuilder(form).Comm(1, 4, 16, 96000.0).Ssnd(Bytes(8, 0)).Build()));
    EXPECT_EQ(d.result, kBadFile);
    EXPECT_EQ(d.rate_bits(), Bits(96000.0f));
    EXPECT_TRUE(Unchanged(d.before, d.after, kFormatBytes));
    EXPECT_TRUE(Unchanged(d.before, d.after, kChannelBytes));
  }
}

// The 10 rate bytes as the description gets them. The low half of the
// significand is ignored; a rate that is 0 as a float is refused (with the
// format already written); infinities and NaNs pass.
TEST(HeaderDecoding, RateBytes) {
  struct Case {
    const char* name;
    Rate bytes;
    int32_t result;
    float rate;  // compared bit for bit, or as NaN when it is one
  };
  const float inf = INFINITY;
  const std::array<Case, 14> cases = {{
      {"44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, kNoError, 44100.0f},
      {"44100, low significand bit",
       {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 1},
       kNoError,
       44100.0f},
      {"44100, low half all ones",
       {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       kNoError,
       44100.0f},
      {"1.5", {0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, kNoError, 1.5f},
      {"44100.5", {0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, kNoError, 44100.5f},
      {"-48000", {0xC0, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, kNoError, -48000.0f},
      {"zero", {}, kBadFile, 0.0f},
      {"negative zero", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kBadFile, -0.0f},
      {"exponent 0, fraction set", {0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, kBadFile, 0.0f},
      {"below the float range", {0x3F, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, kBadFile, 0.0f},
      {"above the float range", {0x40, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, kNoError, inf},
      {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, kNoError, inf},
      {"negative infinity", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, kNoError, -inf},
      {"NaN", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, kNoError, NAN},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = AiffBuilder()
                           .Chunk("COMM", aiffwriter::CommonDataRawRate(1, 2, 16, c.bytes))
                           .Ssnd(Bytes(4, 0))
                           .Build();
    const Description d = Describe(WriteFixture("rate.aif", file));
    EXPECT_EQ(d.result, c.result);
    const float rate = d.after.Get<float>(kInfoRate);
    if (std::isnan(c.rate)) {
      EXPECT_TRUE(std::isnan(rate)) << rate;
    } else {
      EXPECT_EQ(Bits(rate), Bits(c.rate)) << rate;
    }
    EXPECT_EQ(d.format(), 8u) << "the format is written before the rate is tested";
  }
}

// Channel counts and sample sizes of zero or less describe no frame: refused
// after the rate is written, with nothing else of the description written.
TEST(HeaderDecoding, CountsOfZeroOrLessAreRefused) {
  struct Case {
    int16_t channels;
    int16_t bits;
  };
  constexpr std::array<Case, 7> kCases = {
      {{0, 16}, {-1, 16}, {INT16_MIN, 16}, {2, 0}, {2, -8}, {2, INT16_MIN}, {0, 0}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels of " << c.bits << " bits");
    const Description d = Describe(
        WriteFixture("counts.aif",
                     AiffBuilder().Comm(c.channels, 4, c.bits, 8000.0).Ssnd(Bytes(64, 0)).Build()));
    EXPECT_EQ(d.result, kBadFile);
    EXPECT_EQ(d.rate_bits(), Bits(8000.0f));
    EXPECT_TRUE(OnlyChangedWithin(d.before, d.after, {kZeroBytes, kMarkerBytes, kRateBytes}));
  }
}

// 8193 channels of 4 bytes: a frame is larger than the 32768-byte block. The
// file is described as it is, but no block can hold a frame, so an import
// reads none.
TEST(HeaderDecoding, FrameLargerThanTheBlock) {
  const Bytes file =
      AiffBuilder().Comm(8193, 2, 32, 44100.0).Ssnd(Bytes(2 * 8193 * 4, 0x11)).Build();
  HostedFile hosted(WriteFixture("wide.aif", file));
  ASSERT_EQ(hosted.Open(), kNoError);
  const Description d = DescribeOpen(hosted);
  EXPECT_EQ(d.result, kNoError);
  EXPECT_EQ(d.channels(), 8193u);
  EXPECT_EQ(d.format(), 10u);
  EXPECT_EQ(d.frames(), 2);
  const ChannelBuffers buffers(8193, 2);
  EXPECT_EQ(Import(kSelectorImportAudio, hosted.context(), 0, 2, buffers), kNoFramesRead);
  EXPECT_EQ(hosted.Dispose(), kNoError);
}

}  // namespace
}  // namespace aiff_test
