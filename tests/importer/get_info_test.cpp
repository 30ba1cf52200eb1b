// Get-info (37): which bytes of the FileInfoRecord the plug-in writes, on
// success and on each kind of failure, and the description of a multichannel
// file as mono streams when the host's multiple-sequences feature is on.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "support/hosted_file.h"

namespace aiff_test {
namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

float Expected16(uint32_t frame, uint32_t channel) {
  return static_cast<float>(aiffwriter::TestSample(frame, channel, 16)) / 32768.0f;
}

// A successful description writes its seven fields and not one byte more.
TEST(GetInfo, SuccessWritesItsFieldsAndNothingElse) {
  const auto path = WriteFixture("stereo.aif", aiffwriter::MakePcmFile(2, 1000, 16, 44100.0));
  const Description d = Describe(path);
  ASSERT_EQ(d.result, kNoError);
  EXPECT_EQ(d.after.Get<uint16_t>(kInfoVersion), 256);
  EXPECT_EQ(d.channels(), 2u);
  EXPECT_EQ(d.rate_bits(), Bits(44100.0f));
  EXPECT_EQ(d.format(), 8u);
  EXPECT_EQ(d.frames(), 1000);
  EXPECT_EQ(d.after.Get<uint32_t>(kInfoZero), 0u);
  EXPECT_EQ(d.after.byte(kInfoMarker), 1);
  EXPECT_TRUE(OnlyChangedWithin(d.before, d.after,
                                {kVersionBytes, kChannelBytes, kRateBytes, kFormatBytes,
                                 kFrameBytes, kZeroBytes, kMarkerBytes}));
}

// Each way a description can fail, with the fields it may already have
// written: the marker and the zero field always, the rate once the COMM chunk
// has been read, the format once it has been chosen; never the version, the
// channels or the frames.
TEST(GetInfo, FailuresWriteOnlyWhatTheDecodingReached) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    std::optional<float> rate;       // written, with this value
    std::optional<uint32_t> format;  // written, with this value
  };
  Bytes short_comm = aiffwriter::CommonData(2, 10, 16, 44100.0);
  short_comm.pop_back();
  const Bytes samples(40, 0);
  const std::vector<Case> cases = {
      {"unsupported compression",
       AiffBuilder("AIFC").CommC(2, 10, 16, 22050.0, "ulaw").Ssnd(samples).Build(),
       kUnsupportedCompression, 22050.0f, std::nullopt},
      {"form type WAVE", AiffBuilder("WAVE").Comm(2, 10, 16, 8000.0).Ssnd(samples).Build(),
       kBadFile, 8000.0f, std::nullopt},
      {"zero rate", AiffBuilder().Comm(2, 10, 16, 0.0).Ssnd(samples).Build(), kBadFile, 0.0f, 8u},
      {"no COMM chunk", AiffBuilder().Ssnd(samples).Build(), kBadFile, std::nullopt, std::nullopt},
      {"COMM of 17 bytes", AiffBuilder().Chunk("COMM", short_comm).Ssnd(samples).Build(), kBadFile,
       std::nullopt, std::nullopt},
      {"zero channels", AiffBuilder().Comm(0, 10, 16, 48000.0).Ssnd(samples).Build(), kBadFile,
       48000.0f, std::nullopt},
      {"frames but no SSND", AiffBuilder().Comm(2, 10, 16, 48000.0).Build(), kBadFile, 48000.0f,
       8u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Description d = Describe(WriteFixture("case.aif", c.file));
    EXPECT_EQ(d.result, c.result);
    std::vector<ByteRange> written = {kZeroBytes, kMarkerBytes};
    if (c.rate) {
      written.push_back(kRateBytes);
      EXPECT_EQ(d.rate_bits(), Bits(*c.rate));
    }
    if (c.format) {
      written.push_back(kFormatBytes);
      EXPECT_EQ(d.format(), *c.format);
    }
    EXPECT_TRUE(OnlyChangedWithin(d.before, d.after, written));
    EXPECT_EQ(d.after.Get<uint32_t>(kInfoZero), 0u);
    EXPECT_EQ(d.after.byte(kInfoMarker), 1);
    EXPECT_EQ(Unchanged(d.before, d.after, kRateBytes), !c.rate.has_value());
    EXPECT_EQ(Unchanged(d.before, d.after, kFormatBytes), !c.format.has_value());
  }
}

// Without a context the record is left exactly as it was. (A context whose
// file is not open fails like any other description:
// closed_file_description_test.cpp.)
TEST(GetInfo, NoContextWritesNothing) {
  EXPECT_EQ(Plugin::Shared().Call(kSelectorGetInfo, 0, 0), kBadFile);

  RecordBuffer no_context = InfoRecord(nullptr);
  const RecordBuffer before = no_context;
  EXPECT_EQ(GetInfo(no_context), kBadFile);
  EXPECT_EQ(no_context.bytes(), before.bytes());
}

// A multichannel file as mono streams: stream i carries file channel i, the
// result says whether more streams follow, and 174 says 1. Files of one or
// two channels, and any file with the feature off, are one stream.
TEST(GetInfo, MonoStreamsFollowTheFeatureSwitch) {
  struct Case {
    int16_t channels;
    bool feature;
    int32_t stream;
    int32_t result;
    uint32_t host_channels;
  };
  constexpr std::array<Case, 10> kCases = {{
      {3, true, 0, kMoreStreams, 1},
      {3, true, 1, kMoreStreams, 1},
      {3, true, 2, kLastStream, 1},
      {3, false, 2, kNoError, 3},
      {6, true, 4, kMoreStreams, 1},
      {6, true, 5, kLastStream, 1},
      {1, true, 0, kNoError, 1},
      {2, true, 0, kNoError, 2},
      // The index is read only for mono streams.
      {2, true, 7, kNoError, 2},
      {6, false, -1, kNoError, 6},
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.channels << " channels, feature " << c.feature << ", stream " << c.stream);
    const auto path =
        WriteFixture("multi.aif", aiffwriter::MakePcmFile(c.channels, 50, 16, 48000.0));
    MultipleSequences feature(c.feature);
    const Description d = Describe(path, c.stream);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.channels(), c.host_channels);
    EXPECT_EQ(d.frames(), 50);
    EXPECT_EQ(d.rate_bits(), Bits(48000.0f));
    EXPECT_EQ(d.format(), 8u);
  }
}

// A stream index that names no channel of the file is refused: the fields of
// a description are not written and the handler serves no import.
TEST(GetInfo, StreamIndexOutsideTheFileIsRefused) {
  const auto path = WriteFixture("three.aif", aiffwriter::MakePcmFile(3, 50, 16, 48000.0));
  MultipleSequences feature(true);
  for (int32_t stream : {3, 4, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(stream);
    HostedFile file(path);
    ASSERT_EQ(file.Open(), kNoError);
    const Description d = DescribeOpen(file, stream);
    EXPECT_EQ(d.result, kInvalidRequest);
    EXPECT_TRUE(Unchanged(d.before, d.after, kVersionBytes));
    EXPECT_TRUE(Unchanged(d.before, d.after, kChannelBytes));
    EXPECT_TRUE(Unchanged(d.before, d.after, kFrameBytes));
    const ChannelBuffers buffers(1, 4);
    EXPECT_EQ(Import(kSelectorImportAudio, file.context(), 0, 4, buffers), kInvalidRequest);
    EXPECT_EQ(Import(kSelectorImportAudioSequential, file.context(), 0, 4, buffers),
              kInvalidRequest);
    EXPECT_TRUE(buffers.untouched(0, 0));
    EXPECT_EQ(file.Dispose(), kNoError);
  }
}

// A mono stream's one buffer receives the chosen file channel, bit for bit.
TEST(GetInfo, MonoStreamImportDeliversTheChosenChannel) {
  const auto path = WriteFixture("three.aif", aiffwriter::MakePcmFile(3, 300, 16, 48000.0));
  MultipleSequences feature(true);
  for (int32_t stream = 0; stream < 3; ++stream) {
    SCOPED_TRACE(stream);
    HostedFile file(path);
    ASSERT_EQ(file.Open(), kNoError);
    ASSERT_NE(DescribeOpen(file, stream).result, kInvalidRequest);
    const ChannelBuffers buffers(1, 200);
    ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 100, 200, buffers), kNoError);
    EXPECT_TRUE(buffers.guards_untouched());
    for (uint32_t f = 0; f < 200; ++f) {
      ASSERT_EQ(buffers.bits(0, f), Bits(Expected16(100 + f, static_cast<uint32_t>(stream))))
          << "frame " << 100 + f;
    }
    EXPECT_EQ(file.Dispose(), kNoError);
  }
}

// A second get-info gives the file a new handler: the description is the same
// (or, for mono streams, that of the stream now asked for), imports follow the
// new handler, and the old one leaves nothing behind.
TEST(GetInfo, SecondCallReplacesTheHandler) {
  const auto path = WriteFixture("three.aif", aiffwriter::MakePcmFile(3, 40, 16, 44100.0));
  const Holdings start = CurrentHoldings();
  HostedFile file(path);
  ASSERT_EQ(file.Open(), kNoError);
  const Description first = DescribeOpen(file);
  const Description second = DescribeOpen(file);
  EXPECT_EQ(first.result, kNoError);
  EXPECT_EQ(second.result, kNoError);
  EXPECT_EQ(second.after.bytes(), first.after.bytes());

  {
    MultipleSequences feature(true);
    const Description stream0 = DescribeOpen(file, 0);
    const Description stream2 = DescribeOpen(file, 2);
    EXPECT_EQ(stream0.result, kMoreStreams);
    EXPECT_EQ(stream2.result, kLastStream);
    EXPECT_EQ(stream2.channels(), 1u);
    const ChannelBuffers buffers(1, 40);
    ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 0, 40, buffers), kNoError);
    EXPECT_EQ(buffers.bits(0, 39), Bits(Expected16(39, 2)));
    EXPECT_TRUE(buffers.guards_untouched());
  }
  EXPECT_EQ(file.Dispose(), kNoError);
  EXPECT_EQ(CurrentHoldings(), start);
}

}  // namespace
}  // namespace aiff_test
