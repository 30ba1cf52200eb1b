// Import requests (selectors 25, 30 and 29) through xImportEntry on real
// files: where a request starts, the clamp and the silence at the end of the
// file, which requests are served from the block held without a file read,
// sequential imports mixed with positioned ones, and mono streams.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/expected_samples.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

using foundation_control::GetCounters;
using foundation_control::ResetCallCounts;

// A 16-bit file of MakePcmFile's test signal, and what it must deliver.
struct PcmFixture {
  std::filesystem::path path;
  std::vector<uint32_t> expected;
  uint32_t channels;
};

PcmFixture MakeFixture(const std::string& name, int16_t channels, uint32_t frames,
                       int16_t bits = 16) {
  PcmFixture fixture{TempPath(name), PcmFileBits(static_cast<uint32_t>(channels), frames, bits),
                     static_cast<uint32_t>(channels)};
  aiffwriter::WriteFile(fixture.path, aiffwriter::MakePcmFile(channels, frames, bits, 44100.0));
  return fixture;
}

int64_t ReadsSinceReset() { return GetCounters().reads; }

TEST(ImportGeometry, RequestPastTheEndIsClampedAndFilledWithSilence) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ASSERT_EQ(session.info_result(), 0);

  ChannelBuffers buffers(2, 1000);
  ASSERT_EQ(session.Import(0, 1000, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 500, file.expected, 2));
  EXPECT_TRUE(DeliveredFrames(buffers, 500, 500, 500, file.expected, 2));  // all +0.0
  EXPECT_TRUE(buffers.guards_untouched());

  // The position is now 500: a continuing request gets silence and reads
  // nothing (from 0 on, the block held would have served frames).
  ChannelBuffers next(2, 10);
  ResetCallCounts();
  ASSERT_EQ(session.Import(-1, 10, next), 0);
  EXPECT_TRUE(DeliveredFrames(next, 0, 500, 10, file.expected, 2));
  EXPECT_EQ(ReadsSinceReset(), 0);
}

TEST(ImportGeometry, StartAtTheFrameCountGivesSilenceWithoutARead) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ChannelBuffers buffers(2, 10);
  ASSERT_EQ(session.Import(0, 100, ChannelBuffers(2, 100)), 0);

  ResetCallCounts();
  ASSERT_EQ(session.Import(500, 10, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 500, 10, file.expected, 2));
  EXPECT_TRUE(buffers.guards_untouched());
  EXPECT_EQ(GetCounters().seeks, 0);
  EXPECT_EQ(ReadsSinceReset(), 0);

  // The position moved to 500, not left at 100.
  ChannelBuffers next(2, 1);
  ASSERT_EQ(session.Import(-1, 1, next), 0);
  EXPECT_TRUE(DeliveredFrames(next, 0, 500, 1, file.expected, 2));
}

TEST(ImportGeometry, StartBeyondTheFrameCountIsRefusedAndWritesNothing) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ASSERT_EQ(session.Import(0, 100, ChannelBuffers(2, 100)), 0);

  ChannelBuffers buffers(2, 10);
  for (int64_t position : {int64_t{501}, int64_t{1} << 32, INT64_MAX}) {
    SCOPED_TRACE(position);
    ResetCallCounts();
    EXPECT_EQ(session.Import(position, 10, buffers), 1);
    EXPECT_TRUE(Untouched(buffers, 0, 10));
    EXPECT_TRUE(buffers.guards_untouched());
    EXPECT_EQ(ReadsSinceReset(), 0);
  }
  // The position is still where the import at 0 ended.
  ChannelBuffers next(2, 3);
  ASSERT_EQ(session.Import(-1, 3, next), 0);
  EXPECT_TRUE(DeliveredFrames(next, 0, 100, 3, file.expected, 2));
}

TEST(ImportGeometry, RequestEndingAtTheLastFrameWritesNoSilencePastIt) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ChannelBuffers buffers(2, 10);
  ASSERT_EQ(session.Import(490, 10, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 490, 10, file.expected, 2));
  EXPECT_TRUE(buffers.guards_untouched());

  ChannelBuffers next(2, 1);
  ASSERT_EQ(session.Import(-1, 1, next), 0);
  EXPECT_TRUE(DeliveredFrames(next, 0, 500, 1, file.expected, 2));  // silence: at the end
}

TEST(ImportGeometry, ZeroFramesReadsAndWritesNothingButMovesThePosition) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ChannelBuffers buffers(2, 4);
  ResetCallCounts();
  ASSERT_EQ(session.Import(100, 0, buffers), 0);
  EXPECT_TRUE(Untouched(buffers, 0, 4));
  EXPECT_EQ(ReadsSinceReset(), 0);
  // No buffers are needed for no frames.
  ASSERT_EQ(session.Import(100, 0, nullptr), 0);

  ASSERT_EQ(session.Import(-1, 4, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 100, 4, file.expected, 2));
}

TEST(ImportGeometry, NullBuffersWithFramesWantedAreRefused) {
  const PcmFixture file = MakeFixture("500.aif", 2, 500);
  PluginSession session(file.path);
  ASSERT_EQ(session.Import(0, 20, ChannelBuffers(2, 20)), 0);
  ResetCallCounts();
  EXPECT_EQ(session.Import(0, 10, nullptr), 1);
  EXPECT_EQ(session.Import(500, 10, nullptr), 1);  // silence needs buffers too
  EXPECT_EQ(ReadsSinceReset(), 0);

  ChannelBuffers next(2, 1);
  ASSERT_EQ(session.Import(-1, 1, next), 0);
  EXPECT_TRUE(DeliveredFrames(next, 0, 20, 1, file.expected, 2));
}

TEST(ImportGeometry, FileWithoutFramesGivesOnlySilence) {
  const std::filesystem::path path = TempPath("empty.aif");
  aiffwriter::WriteFile(path,
                        aiffwriter::AiffBuilder("AIFF").Comm(2, 0, 16, 44100.0).Ssnd({}).Build());
  PluginSession session(path);
  ASSERT_EQ(session.info_result(), 0);
  ASSERT_EQ(session.frames(), 0);
  ChannelBuffers buffers(2, 10);
  ResetCallCounts();
  ASSERT_EQ(session.Import(0, 10, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 10, {}, 2));
  EXPECT_EQ(ReadsSinceReset(), 0);
  ASSERT_EQ(session.ImportSequential(10, buffers), 0);
  buffers.Refill();
  EXPECT_EQ(session.Import(1, 10, buffers), 1);
  EXPECT_TRUE(Untouched(buffers, 0, 10));
}

TEST(ImportStart, NegativePositionContinuesWhereTheLastImportEnded) {
  const PcmFixture file = MakeFixture("stereo.aif", 2, 20000);
  PluginSession session(file.path);

  // Before any import there is nowhere to continue from: frame 0.
  ChannelBuffers first(2, 10);
  ASSERT_EQ(session.Import(-1, 10, first), 0);
  EXPECT_TRUE(DeliveredFrames(first, 0, 0, 10, file.expected, 2));

  ASSERT_EQ(session.Import(0, 4096, ChannelBuffers(2, 4096)), 0);
  ChannelBuffers buffers(2, 5000);
  ASSERT_EQ(session.Import(-1, 5000, buffers), 0);  // crosses into the next block
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 4096, 5000, file.expected, 2));
  ASSERT_EQ(session.Import(-5, 100, buffers), 0);  // any negative value continues
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 9096, 100, file.expected, 2));
}

// One request of a file's sequence: where it starts and how many frames it
// wants, the reads it makes (each seeks first) and the bytes they bring, and
// the bytes that its first read is cut to (0: not cut).
struct BlockRequest {
  int64_t start;
  uint32_t count;
  int64_t reads;
  int64_t bytes;
  uint32_t short_read = 0;
};

struct BlockFile {
  int16_t channels;
  uint32_t frames;
  int16_t bits;
};

struct BlockCase {
  const char* name;
  BlockFile file;
  std::vector<BlockRequest> requests;  // in order, on one open file
};

// Which requests the block held serves without a read, and what the others
// read. 16-bit stereo has 8192 frames to a 32768-byte block; 24-bit mono
// 10922, the last 2 bytes of the raw block unused, so that a request across
// a boundary must line the frames up.
TEST(ImportBlocks, WhatEachRequestReads) {
  const std::vector<BlockCase> cases = {
      {"inside the block held",
       {2, 100000, 16},
       {{0, 1000, 1, 32768},
        {1000, 1000, 0, 0},    // later
        {500, 1000, 0, 0},     // earlier
        {7192, 1000, 0, 0}}},  // up to the block's end
      {"across blocks",
       {2, 100000, 16},
       {{0, 1000, 1, 32768},
        // 192 frames from the block held [0, 8192), one fill at 8192, 808
        // frames from it.
        {8000, 1000, 1, 32768},
        // Over three blocks: the two it does not hold.
        {9000, 20000, 2, 65536}}},
      // A full block and a last block of 100 frames.
      {"a shorter last block and a short read",
       {2, 8292, 16},
       {{0, 8192, 1, 32768},
        {8150, 200, 1, 400},  // 42 held, 100 read, 58 silent
        {8291, 1, 0, 0},      // the last frame, from the short block
        {8292, 1, 0, 0},      // silence
        // A read that brings 5 bytes of 4-byte frames makes a block of one
        // frame; the request, a jump, goes on with a fill of one page at the
        // next frame.
        {100, 10, 2, 5 + 4096, 5}}},
      {"24-bit mono blocks of an odd frame count",
       {1, 30000, 24},
       {{0, 10922, 1, 32766},
        {10920, 4, 1, 32766},       // 2 + 2 frames either side
        {21843, 4, 1, 8156 * 3}}},  // 1 + 3, and the block is the file's last
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmFixture file = MakeFixture("blocks.aif", c.file.channels, c.file.frames, c.file.bits);
    PluginSession session(file.path);
    ASSERT_EQ(session.info_result(), 0);
    for (const BlockRequest& r : c.requests) {
      SCOPED_TRACE(::testing::Message() << r.count << " frames from " << r.start);
      ChannelBuffers buffers(file.channels, r.count);
      ResetCallCounts();
      if (r.short_read != 0) foundation_control::ArmShortRead(1, r.short_read);
      ASSERT_EQ(session.Import(r.start, r.count, buffers), 0);
      foundation_control::DisarmFaults();
      EXPECT_TRUE(DeliveredFrames(buffers, 0, r.start, r.count, file.expected, file.channels));
      EXPECT_TRUE(buffers.guards_untouched());
      EXPECT_EQ(ReadsSinceReset(), r.reads);
      EXPECT_EQ(GetCounters().seeks, r.reads);
      EXPECT_EQ(GetCounters().bytes_read, r.bytes);
    }
  }
}

TEST(ImportSequential, SavedPositionMixedWithPositionedImports) {
  const PcmFixture file = MakeFixture("seq.aif", 2, 20000);
  PluginSession session(file.path);
  ChannelBuffers buffers(2, 1000);
  int64_t field = 0;

  // Right after open, 30 starts at 0 and writes the saved position into the
  // record's position field each time.
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 1000, file.expected, 2));
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 1000);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 1000, 1000, file.expected, 2));

  // A positioned import does not move the saved position...
  ASSERT_EQ(session.Import(15000, 1000, buffers), 0);
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 2000);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 2000, 1000, file.expected, 2));
  // ...while a continuing one goes on from the last import of either kind.
  ASSERT_EQ(session.Import(-1, 1000, buffers), 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 3000, 1000, file.expected, 2));
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 3000);  // 30 ignores where the positioned import ended

  // 29 goes back to 0 and touches nothing else.
  EXPECT_EQ(session.ResetPosition(), 0);
  ASSERT_EQ(session.Import(-1, 10, buffers), 0);  // still continues at 4000
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 4000, 10, file.expected, 2));
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 0);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 1000, file.expected, 2));

  // Sequential imports run to the end and then give silence.
  ChannelBuffers rest(2, 19500);
  ASSERT_EQ(session.ImportSequential(19500, rest, &field), 0);
  EXPECT_EQ(field, 1000);
  EXPECT_TRUE(DeliveredFrames(rest, 0, 1000, 19500, file.expected, 2));
  ASSERT_EQ(session.ImportSequential(1000, buffers, &field), 0);
  EXPECT_EQ(field, 20000);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 20000, 1000, file.expected, 2));
}

TEST(ImportRefusals, NoContextOrNoHandler) {
  const Plugin& plugin = Plugin::Shared();
  // A record with a null context: every byte stays as it was.
  ChannelBuffers buffers(1, 8);
  for (uint32_t selector :
       {kSelectorImportAudio, kSelectorImportAudioSequential, kSelectorResetAudioPosition}) {
    SCOPED_TRACE(selector);
    RecordBuffer record = RecordBuffer::Pattern(audio_import_record::kSize);
    record.Put<uint32_t>(audio_import_record::kFrameCount, 8);
    record.Put<const void*>(audio_import_record::kBuffers, buffers.pointers());
    record.Put<const void*>(audio_import_record::kPrivateData, nullptr);
    const RecordBuffer before = record;
    EXPECT_EQ(plugin.Call(selector, 0, record.param()), 1);
    EXPECT_EQ(record.bytes(), before.bytes());
    EXPECT_TRUE(Untouched(buffers, 0, 8));
  }

  // No record at all.
  for (uint32_t selector :
       {kSelectorImportAudio, kSelectorImportAudioSequential, kSelectorResetAudioPosition}) {
    EXPECT_EQ(plugin.Call(selector, 0, 0), 1) << selector;
  }

  // An open file whose audio was never described has no handler.
  const PcmFixture file = MakeFixture("stereo.aif", 2, 100);
  PluginSession session(file.path, 0, /*get_info=*/false);
  ASSERT_EQ(session.open_result(), 0);
  ChannelBuffers two(2, 8);
  ResetCallCounts();
  EXPECT_EQ(session.Import(0, 8, two), 1);
  EXPECT_EQ(session.ImportSequential(8, two), 1);
  EXPECT_TRUE(Untouched(two, 0, 8));
  EXPECT_EQ(ReadsSinceReset(), 0);
  EXPECT_EQ(session.ResetPosition(), 0);  // 29 needs only the context
}

TEST(ImportRefusals, FilesWhoseHeaderWasRefused) {
  using aiffwriter::AiffBuilder;
  const aiffwriter::Bytes samples = aiffwriter::EncodeBigEndian({1000, -1000, 2000, -2000}, 2);
  struct Case {
    const char* name;
    aiffwriter::Bytes file;
    int32_t info_result;
    int32_t stream;
  };
  const Case cases[] = {
      // A compression type the plug-in does not decode.
      {"ulaw.aifc", AiffBuilder("AIFC").CommC(2, 2, 16, 8000, "ulaw", "").Ssnd(samples).Build(), 30,
       0},
      // A zero sample rate.
      {"rate0.aif", AiffBuilder("AIFF").Comm(2, 2, 16, 0.0).Ssnd(samples).Build(), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = TempPath(c.name);
    aiffwriter::WriteFile(path, c.file);
    PluginSession session(path, c.stream);
    ASSERT_EQ(session.info_result(), c.info_result);
    ChannelBuffers buffers(2, 2);
    ResetCallCounts();
    EXPECT_EQ(session.Import(0, 2, buffers), 1);
    EXPECT_EQ(session.ImportSequential(2, buffers), 1);
    EXPECT_TRUE(Untouched(buffers, 0, 2));
    EXPECT_EQ(ReadsSinceReset(), 0);
  }
}

TEST(ImportStreams, MonoStreamOfAFourChannelFile) {
  MultipleSequences feature(true);
  const PcmFixture file = MakeFixture("quad.aif", 4, 300);
  for (int32_t stream : {0, 2, 3}) {
    SCOPED_TRACE(stream);
    PluginSession session(file.path, stream);
    ASSERT_EQ(session.info_result(), stream == 3 ? 19 : 18);
    ASSERT_EQ(session.channels(), 1u);

    // One buffer receives the chosen channel, with the silence past the end;
    // a second pointer in the array must not be written through.
    ChannelBuffers mono(1, 400);
    ChannelBuffers stray(1, 400);
    const std::vector<float*> pointers = {mono.pointers()[0], stray.pointers()[0]};
    ASSERT_EQ(session.Import(0, 400, pointers.data()), 0);
    EXPECT_TRUE(DeliveredFrames(mono, 0, 0, 400, file.expected, 4, static_cast<uint32_t>(stream)));
    EXPECT_TRUE(mono.guards_untouched());
    EXPECT_TRUE(Untouched(stray, 0, 400));

    int64_t field = 0;
    ASSERT_EQ(session.ImportSequential(100, mono, &field), 0);
    EXPECT_TRUE(DeliveredFrames(mono, 0, 0, 100, file.expected, 4, static_cast<uint32_t>(stream)));
  }
}

// Samples wider than 4 bytes have no sample format: the description says so
// (14) and succeeds, and imports deliver silence rather than misread bytes,
// both inside the file and past its end: the first width past 32 bits, 40,
// 64 and 256 bits.
TEST(ImportFormats, SamplesWiderThanFourBytesAreDeliveredAsSilence) {
  for (int16_t bits : std::array<int16_t, 4>{33, 40, 64, 256}) {
    SCOPED_TRACE(bits);
    const uint32_t bytes = (static_cast<uint32_t>(bits) + 7) / 8;
    aiffwriter::Bytes raw(std::size_t{bytes} * 2 * 300);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0x41 + i % 97);
    const std::filesystem::path path = WriteFixture(
        "wide.aif", aiffwriter::AiffBuilder("AIFF").Comm(2, 300, bits, 44100).Ssnd(raw).Build());
    PluginSession session(path);
    ASSERT_EQ(session.info_result(), kNoError);
    EXPECT_EQ(session.format(), 14u);
    EXPECT_EQ(session.channels(), 2u);
    EXPECT_EQ(session.frames(), 300);
    // A request inside the file, then one that runs 10 frames past its end.
    for (uint32_t request : {6u, 310u}) {
      SCOPED_TRACE(request);
      ChannelBuffers buffers(2, request);
      ASSERT_EQ(session.Import(0, request, buffers), kNoError);
      for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t j = 0; j < request; ++j) ASSERT_EQ(buffers.bits(c, j), 0u) << c << " " << j;
      }
      EXPECT_TRUE(buffers.guards_untouched());
    }
    EXPECT_EQ(session.Dispose(), kNoError);
  }
}

}  // namespace
}  // namespace aiff_test
