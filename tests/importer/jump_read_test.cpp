// How much an import reads: a request that jumps away from the block held
// reads only its own frames (at least one 4096-byte page), the requests that
// run on from there (starting inside the block held or less than a block past
// its end) read whole 32768-byte blocks again, and whatever the
// reads, every frame delivered is the file's own. Checked through
// xImportEntry with the foundation's call counters, on files of each layout
// the delivery treats apart: stereo (fused kernels), mono, several channels
// and a mono stream of them (converted through a small tile), a frame too
// wide for that tile, and samples wider than 32 bits, which have no
// conversion and are delivered as silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "foundation_control/control.h"
#include "support/expected_samples.h"
#include "support/holdings.h"
#include "support/layouts.h"
#include "support/plugin_session.h"

namespace aiff_test {
namespace {

using foundation_control::GetCounters;
using foundation_control::ResetCallCounts;

// Stereo and mono of every sample width, six channels whole and as a mono
// stream, 3000 channels of 8 bits (more samples per frame than the tile
// holds), and 64-bit stereo.
constexpr std::array<Layout, 10> kLayouts = {{
    {"8-bit stereo", 2, 8, -1},
    {"16-bit stereo", 2, 16, -1},
    {"24-bit stereo", 2, 24, -1},
    {"32-bit stereo", 2, 32, -1},
    {"8-bit mono", 1, 8, -1},
    {"24-bit mono", 1, 24, -1},
    {"24-bit 6 channels", 6, 24, -1},
    {"16-bit 6 channels, stream 5", 6, 16, 5},
    {"8-bit 3000 channels", 3000, 8, -1},
    {"64-bit stereo", 2, 64, -1},
}};

TEST(JumpReads, AJumpReadsItsFramesAndRunningOnReadsWholeBlocks) {
  for (const Layout& s : kLayouts) {
    SCOPED_TRACE(s.name);
    const uint32_t frame_bytes = s.frame_bytes();
    const uint32_t block_frames = 32768 / frame_bytes;
    const uint32_t page_frames = (4096 + frame_bytes - 1) / frame_bytes;
    const uint32_t frames = std::max<uint32_t>(200000 / frame_bytes * 4, 8 * block_frames);
    const std::filesystem::path path = WriteLayout(s, frames);
    const MultipleSequences feature(s.mono_stream());
    PluginSession session(path, s.stream_index());
    ASSERT_TRUE(session.described());
    const uint32_t first_channel = s.first_channel();
    const std::vector<uint32_t> expected = LayoutBits(s, frames);
    auto check = [&](const ChannelBuffers& b, int64_t position, uint32_t count) {
      return DeliveredFrames(b, 0, position, count, expected, s.file_channels(), first_channel);
    };

    // A first request at frame 0 reads a whole block.
    ChannelBuffers small(session.channels(), 10);
    ResetCallCounts();
    ASSERT_EQ(session.Import(0, 10, small), 0);
    EXPECT_EQ(GetCounters().bytes_read, int64_t{block_frames} * frame_bytes);
    EXPECT_TRUE(check(small, 0, 10));

    // A request that starts inside the block held and runs past it runs on:
    // what the block lacks comes from one whole block.
    ChannelBuffers across(session.channels(), block_frames);
    ResetCallCounts();
    ASSERT_EQ(session.Import(5, block_frames, across), 0);
    EXPECT_EQ(GetCounters().reads, 1);
    EXPECT_EQ(GetCounters().bytes_read, int64_t{block_frames} * frame_bytes);
    EXPECT_TRUE(check(across, 5, block_frames));

    // So does one that starts exactly at the first frame of the block held,
    // [block_frames, 2 * block_frames) now: its last frame comes from a
    // whole block, not from a read of its own.
    ChannelBuffers from_start(session.channels(), block_frames + 1);
    ResetCallCounts();
    ASSERT_EQ(session.Import(block_frames, block_frames + 1, from_start), 0);
    EXPECT_EQ(GetCounters().reads, 1);
    EXPECT_EQ(GetCounters().bytes_read, int64_t{block_frames} * frame_bytes);
    EXPECT_TRUE(check(from_start, block_frames, block_frames + 1));

    // A jump for 10 frames reads them, or one page's worth if that is more.
    const int64_t far = frames / 2 + 7;
    ResetCallCounts();
    ASSERT_EQ(session.Import(far, 10, small), 0);
    EXPECT_EQ(GetCounters().reads, 1);
    EXPECT_EQ(GetCounters().seeks, 1);
    EXPECT_EQ(GetCounters().bytes_read,
              int64_t{std::min(block_frames, std::max(10u, page_frames))} * frame_bytes);
    EXPECT_TRUE(check(small, far, 10));

    // A jump for more than two blocks reads exactly its frames, in two whole
    // blocks and the rest.
    const uint32_t wide = 2 * block_frames + page_frames + 5;
    ChannelBuffers buffers(session.channels(), wide);
    const int64_t back = 3;
    ResetCallCounts();
    ASSERT_EQ(session.Import(back, wide, buffers), 0);
    EXPECT_EQ(GetCounters().reads, 3);
    EXPECT_EQ(GetCounters().bytes_read, int64_t{wide} * frame_bytes);
    EXPECT_TRUE(check(buffers, back, wide));

    // Running on from there: whole blocks again.
    ChannelBuffers next(session.channels(), 5);
    ResetCallCounts();
    ASSERT_EQ(session.Import(-1, 5, next), 0);
    EXPECT_EQ(GetCounters().reads, 1);
    EXPECT_EQ(GetCounters().bytes_read, int64_t{block_frames} * frame_bytes);
    EXPECT_TRUE(check(next, back + wide, 5));
  }
}

// A forward stride shorter than a block, the pattern of an overview or a
// scrub: 100 frames every 1100. Every request that the block held cannot
// serve starts less than a block past it, so each read is a whole block from
// the request's first frame, and the reads are exactly those of reading
// whole blocks at every miss (a model of that counts them); every frame is
// the file's own.
TEST(JumpReads, AForwardStrideReadsNoMoreThanWholeBlocks) {
  constexpr uint32_t kRequests = 1000;
  constexpr uint32_t kStride = 1100;
  constexpr uint32_t kCount = 100;
  constexpr uint32_t kFrames = kRequests * kStride;
  for (const Layout& s :
       {Layout{"16-bit stereo", 2, 16, -1}, Layout{"24-bit 6 channels", 6, 24, -1},
        Layout{"16-bit 6 channels, stream 2", 6, 16, 2}}) {
    SCOPED_TRACE(s.name);
    const uint32_t frame_bytes = s.frame_bytes();
    const uint32_t block_frames = 32768 / frame_bytes;
    const std::filesystem::path path = WriteLayout(s, kFrames);
    const MultipleSequences feature(s.mono_stream());
    PluginSession session(path, s.stream_index());
    ASSERT_TRUE(session.described());
    const std::vector<uint32_t> expected = LayoutBits(s, kFrames);
    const uint32_t first_channel = s.first_channel();

    int64_t model_reads = 0;
    int64_t model_bytes = 0;
    int64_t block_start = -1;
    ChannelBuffers buffers(session.channels(), kCount);
    ResetCallCounts();
    for (uint32_t r = 0; r < kRequests; ++r) {
      const int64_t position = int64_t{r} * kStride;
      if (block_start < 0 || position + kCount > block_start + block_frames) {
        block_start = position;
        ++model_reads;
        model_bytes += int64_t{std::min<int64_t>(block_frames, kFrames - position)} * frame_bytes;
      }
      ASSERT_EQ(session.Import(position, kCount, buffers), 0) << "request " << r;
      ASSERT_TRUE(
          DeliveredFrames(buffers, 0, position, kCount, expected, s.file_channels(), first_channel))
          << "request " << r;
    }
    EXPECT_EQ(GetCounters().reads, model_reads);
    EXPECT_EQ(GetCounters().bytes_read, model_bytes);
  }
}

// Jumps, each followed by a run of requests of awkward sizes (a frame, a
// tile of six channels and one more, a block and one more), by selector 25
// with explicit and continuing positions and by selector 30, until the end of
// the file: every entry of every buffer is the file's sample or, past the
// end, 0.0.
TEST(JumpReads, JumpsThenRunsDeliverTheFileFrameByFrame) {
  constexpr std::array<uint32_t, 7> kSizes = {1, 341, 342, 4096, 1000, 8193, 37};
  constexpr std::array<int64_t, 4> kJumps = {12345, 3, 60001, 99990};
  constexpr uint32_t kFrames = 100000;
  for (const Layout& s : kLayouts) {
    if (s.channels > 8) continue;  // 100000 frames of it would not be small
    SCOPED_TRACE(s.name);
    const std::filesystem::path path = WriteLayout(s, kFrames);
    const MultipleSequences feature(s.mono_stream());
    PluginSession session(path, s.stream_index());
    ASSERT_TRUE(session.described());
    const uint32_t first_channel = s.first_channel();
    const std::vector<uint32_t> expected = LayoutBits(s, kFrames);
    ChannelBuffers buffers(session.channels(), 8193);
    std::size_t request = 0;
    for (int64_t jump : kJumps) {
      SCOPED_TRACE(jump);
      int64_t position = jump;
      for (int run = 0; run < 9 && position <= kFrames; ++run, ++request) {
        const uint32_t size = kSizes[request % kSizes.size()];
        buffers.Refill();
        int32_t result = 0;
        if (run == 0) {
          result = session.Import(position, size, buffers);
        } else if (run % 3 == 1) {
          result = session.Import(-1, size, buffers);
        } else {
          result = session.Import(position, size, buffers);
        }
        ASSERT_EQ(result, 0) << "request " << request;
        ASSERT_TRUE(
            DeliveredFrames(buffers, 0, position, size, expected, s.file_channels(), first_channel))
            << "request " << request << " at " << position << " for " << size;
        ASSERT_TRUE(Untouched(buffers, size, buffers.frames() - size));
        ASSERT_TRUE(buffers.guards_untouched());
        position = std::min<int64_t>(position + size, kFrames);
      }
    }
    // Selector 30 from the start after all of that.
    int64_t field = -1;
    ASSERT_EQ(session.ResetPosition(), 0);
    for (int64_t position = 0; position < 30000; position += 8193) {
      ASSERT_EQ(session.ImportSequential(8193, buffers, &field), 0);
      EXPECT_EQ(field, position);
      ASSERT_TRUE(
          DeliveredFrames(buffers, 0, position, 8193, expected, s.file_channels(), first_channel));
    }
  }
}

}  // namespace
}  // namespace aiff_test
