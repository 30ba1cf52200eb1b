// The AudioHandler on its own, with a read callback of the test's: what an
// import through xImportEntry cannot set up. The header decoding always gives
// equal channel counts and a format that matches the sample width, and a file
// object never reports more than it read, so the channel map's silent
// entries, a format change between fills and an over-reporting callback are
// only reachable here.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/sample_format.h"
#include "common/results.h"
#include "support/plugin_session.h"

namespace aiff_test {
namespace {

using aiff::AudioHandler;

// A file of `frames` frames of 16-bit big-endian samples whose value is
// frame × 16 + channel, read through the callback. `extra_frames` is added
// to the count the callback reports; `result` is what it returns.
struct FakeFile {
  uint32_t channels = 2;
  int64_t frames = 0;
  uint32_t extra_frames = 0;
  int32_t result = 0;
  int calls = 0;
};

int16_t SampleValue(int64_t frame, uint32_t channel) {
  return static_cast<int16_t>((frame * 16 + channel) % 30000);
}

int32_t ReadFake(void* context, AudioHandler* /*handler*/, int64_t start_frame,
                 uint32_t frame_count, uint8_t* destination, uint32_t* frames_read) {
  auto& file = *static_cast<FakeFile*>(context);
  ++file.calls;
  *frames_read = 0;
  if (file.result != 0) return file.result;
  const int64_t available = file.frames > start_frame ? file.frames - start_frame : 0;
  const auto count = static_cast<uint32_t>(available < frame_count ? available : frame_count);
  for (uint32_t f = 0; f < count; ++f) {
    for (uint32_t c = 0; c < file.channels; ++c) {
      const auto v = static_cast<uint16_t>(SampleValue(start_frame + f, c));
      *destination++ = static_cast<uint8_t>(v >> 8);
      *destination++ = static_cast<uint8_t>(v);
    }
  }
  *frames_read = count + file.extra_frames;
  return 0;
}

// A described 16-bit handler, as the header decoding leaves it.
void Describe(AudioHandler& handler, uint32_t channels, int64_t frames) {
  handler.set_frame_count(frames);
  handler.set_bytes_per_sample(2);
  handler.SetChannels(channels, channels);
  handler.set_sample_format(aiff::FormatInt16Big);
  handler.SetBlockSize(AudioHandler::kRawBlockBytes);
  handler.set_data_offset(0);
  handler.set_read_callback(&ReadFake);
}

// Delivers `count` frames from `position` into `buffers`; returns how many
// the block held served.
uint32_t Deliver(const AudioHandler& handler, const ChannelBuffers& buffers, int64_t position,
                 uint32_t count) {
  uint32_t remaining = count;
  uint32_t delivered = 0;
  handler.DeliverFrames(buffers.pointers(), position, remaining, delivered);
  EXPECT_EQ(delivered + remaining, count);
  return delivered;
}

uint32_t ValueBits(int64_t frame, uint32_t channel) {
  return FloatBits(static_cast<float>(SampleValue(frame, channel)) / 32768.0f);
}

TEST(AudioHandlerGeometry, BlockSizeByFrameWidth) {
  struct Case {
    uint32_t bytes_per_sample;
    uint32_t channels;
    uint32_t frames_per_block;
  };
  // The common stereo case, a width that leaves 2 bytes of the block unused,
  // and a frame larger than the whole block.
  constexpr std::array<Case, 3> cases = {{{2, 2, 8192}, {3, 1, 10922}, {4, 8193, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames_per_block);
    AudioHandler handler;
    handler.set_bytes_per_sample(c.bytes_per_sample);
    handler.SetChannels(c.channels, c.channels);
    handler.set_current_position(77);
    handler.SetBlockSize(AudioHandler::kRawBlockBytes);
    EXPECT_EQ(handler.frames_per_block(), c.frames_per_block);
    EXPECT_EQ(handler.samples_per_block(), c.frames_per_block * c.channels);
    EXPECT_EQ(handler.block_start(), 2147483647);
    EXPECT_EQ(handler.current_position(), -1);
    EXPECT_FALSE(handler.holds_block());
  }
}

TEST(AudioHandlerGeometry, FrameLargerThanTheBlockNeverFills) {
  AudioHandler handler;
  FakeFile file{8193, 100};
  handler.set_bytes_per_sample(4);
  handler.SetChannels(8193, 8193);
  handler.SetBlockSize(AudioHandler::kRawBlockBytes);
  handler.set_read_callback(&ReadFake);
  EXPECT_EQ(handler.FillBlock(0, &file), aiff::ResultNoFramesRead);
  EXPECT_FALSE(handler.holds_block());
}

TEST(AudioHandlerChannels, MapSendsChannelsOrSilence) {
  AudioHandler handler;
  FakeFile file{2, 1000};
  Describe(handler, 2, 1000);
  ASSERT_EQ(handler.FillBlock(0, &file), 0);

  // Two file channels to four outputs: the last two get silence.
  handler.SetChannels(2, 4);
  EXPECT_EQ(handler.channel_map(), (std::vector<int32_t>{0, 1, -1, -1}));
  ChannelBuffers four(4, 10);
  ASSERT_EQ(Deliver(handler, four, 100, 10), 10u);
  for (uint32_t j = 0; j < 10; ++j) {
    EXPECT_EQ(four.bits(0, j), ValueBits(100 + j, 0));
    EXPECT_EQ(four.bits(1, j), ValueBits(100 + j, 1));
    EXPECT_EQ(four.bits(2, j), 0u);
    EXPECT_EQ(four.bits(3, j), 0u);
  }
  EXPECT_TRUE(four.guards_untouched());

  // One chosen channel, then the map rebuilt and out of use again.
  handler.SetChannels(2, 2);
  handler.SelectSingleChannel(1);
  EXPECT_TRUE(handler.map_in_use());
  EXPECT_EQ(handler.file_channel_count(), 2u);
  ChannelBuffers one(1, 5);
  ASSERT_EQ(Deliver(handler, one, 990, 5), 5u);
  for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(one.bits(0, j), ValueBits(990 + j, 1));
  handler.SetChannels(2, 2);
  EXPECT_FALSE(handler.map_in_use());
  EXPECT_EQ(handler.output_channel_count(), 2u);
}

TEST(AudioHandlerFill, NoStaleFloatsAfterAnyFill) {
  AudioHandler handler;
  FakeFile file{2, 20100};
  Describe(handler, 2, 20100);
  ASSERT_EQ(handler.FillBlock(0, &file), 0);

  // A code that does not convert: the block that was just converted must not
  // show through.
  handler.set_sample_format(aiff::FormatOpaque);
  ASSERT_EQ(handler.FillBlock(0, &file), 0);
  ChannelBuffers buffers(2, 8192);
  ASSERT_EQ(Deliver(handler, buffers, 0, 8192), 8192u);
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t j = 0; j < 8192; ++j) ASSERT_EQ(buffers.bits(c, j), 0u) << c << " " << j;
  }

  // A shorter last block: 100 frames at 20000; a position 99 past its start
  // gives one frame, 100 past it none.
  handler.set_sample_format(aiff::FormatInt16Big);
  ASSERT_EQ(handler.FillBlock(20000, &file), 0);
  EXPECT_EQ(handler.frames_per_block(), 100u);
  ChannelBuffers tail(2, 2);
  EXPECT_EQ(Deliver(handler, tail, 20099, 2), 1u);
  EXPECT_EQ(tail.bits(0, 0), ValueBits(20099, 0));
  EXPECT_TRUE(tail.untouched(0, 1));
  EXPECT_EQ(Deliver(handler, tail, 20100, 1), 0u);
  EXPECT_EQ(Deliver(handler, tail, 19999, 1), 0u);

  // A failed fill leaves an empty block that serves nothing.
  file.result = -5;
  EXPECT_EQ(handler.FillBlock(100, &file), -5);
  EXPECT_FALSE(handler.holds_block());
  EXPECT_EQ(handler.frames_per_block(), 0u);
  EXPECT_EQ(Deliver(handler, tail, 100, 1), 0u);
}

TEST(AudioHandlerFill, CallbackCountIsNeverTrustedBeyondTheBlock) {
  // A callback that reports more frames than it was asked for must not make
  // the block longer than its buffers.
  AudioHandler handler;
  FakeFile file{2, 100000, 50};
  Describe(handler, 2, 100000);
  ASSERT_EQ(handler.FillBlock(0, &file), 0);
  EXPECT_EQ(handler.frames_per_block(), 8192u);
  ChannelBuffers buffers(2, 8200);
  EXPECT_EQ(Deliver(handler, buffers, 8191, 9), 1u);
}

}  // namespace
}  // namespace aiff_test
