// Every way a block reaches the host's channel buffers, through xImportEntry
// on real files: mono, whole frames of 2 to 8 channels (the split kernels),
// files of more than 8 channels (converted a tile at a time, each channel
// copied out with a stride), and mono streams of each (the channel kernels,
// and for more than 8 channels a gather of the one channel). Every request
// lands in buffers whose first entry lies at another address: on a cache
// line, 4 to 28 bytes past one, and at addresses that are not a multiple of
// 4, which a host's packed buffers can have. Every entry of every buffer is
// compared, channel by channel, with the file's sample.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/expected_samples.h"
#include "support/holdings.h"
#include "support/layouts.h"
#include "support/plugin_session.h"

namespace aiff_test {
namespace {

// Channel buffers as a host may place them: each channel's first entry
// `offset` bytes past a 64-byte boundary, so that the float pointers the
// plug-in receives need not be aligned to anything. Entries are read and
// written by byte copies. Each buffer has a guard of 4 entries past its
// frames, and every entry starts as ChannelBuffers' pattern.
class PlacedBuffers {
 public:
  static constexpr uint32_t kGuard = 4;

  PlacedBuffers(uint32_t channels, uint32_t frames, std::size_t offset)
      : frames_(frames), offset_(offset), stride_(Stride(frames)) {
    storage_.reset(new unsigned char[std::size_t{channels} * stride_ + 64]);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(storage_.get());
    base_ = storage_.get() + (64 - start % 64) % 64;
    for (uint32_t c = 0; c < channels; ++c) {
      pointers_.push_back(reinterpret_cast<float*>(Entry(c, 0)));
    }
    Refill();
  }

  float* const* pointers() const { return pointers_.data(); }
  uint32_t channels() const { return static_cast<uint32_t>(pointers_.size()); }
  uint32_t frames() const { return frames_; }

  uint32_t bits(uint32_t channel, uint32_t entry) const {
    uint32_t value;
    std::memcpy(&value, Entry(channel, entry), sizeof value);
    return value;
  }
  bool untouched(uint32_t channel, uint32_t entry) const {
    return bits(channel, entry) == ChannelBuffers::kPatternBits;
  }
  bool guards_untouched() const {
    for (uint32_t c = 0; c < channels(); ++c) {
      for (uint32_t j = frames_; j < frames_ + kGuard; ++j) {
        if (!untouched(c, j)) return false;
      }
    }
    return true;
  }
  void Refill() {
    const uint32_t pattern = ChannelBuffers::kPatternBits;
    for (uint32_t c = 0; c < channels(); ++c) {
      for (uint32_t j = 0; j < frames_ + kGuard; ++j) std::memcpy(Entry(c, j), &pattern, 4);
    }
  }

 private:
  // Whole cache lines per channel, with room for the offset.
  static std::size_t Stride(uint32_t frames) {
    return ((std::size_t{frames} + kGuard) * sizeof(float) + 64 + 63) / 64 * 64;
  }
  unsigned char* Entry(uint32_t channel, uint32_t entry) const {
    return base_ + std::size_t{channel} * stride_ + offset_ + std::size_t{entry} * sizeof(float);
  }

  uint32_t frames_;
  std::size_t offset_;
  std::size_t stride_;
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* base_ = nullptr;
  std::vector<float*> pointers_;
};

// The layouts the delivery treats apart, every sample width among them.
// Files of more than 8 channels: 9, 10, 16 and 64, each whole and as a mono
// stream, their first and last channels among the streams.
constexpr std::array<Layout, 14> kLayouts = {{
    {"16-bit mono", 1, 16, -1},
    {"24-bit mono", 1, 24, -1},
    {"8-bit stereo", 2, 8, -1},
    {"32-bit stereo", 2, 32, -1},
    {"24-bit 6 channels", 6, 24, -1},
    {"16-bit 6 channels, stream 5", 6, 16, 5},
    {"16-bit 9 channels", 9, 16, -1},
    {"16-bit 9 channels, stream 8", 9, 16, 8},
    {"24-bit 10 channels", 10, 24, -1},
    {"24-bit 10 channels, stream 0", 10, 24, 0},
    {"8-bit 16 channels", 16, 8, -1},
    {"8-bit 16 channels, stream 9", 16, 8, 9},
    {"32-bit 64 channels", 64, 32, -1},
    {"32-bit 64 channels, stream 63", 64, 32, 63},
}};

// Where each request's buffers begin, past a cache line, in turn.
constexpr std::array<std::size_t, 10> kOffsets = {0, 4, 12, 28, 1, 2, 3, 17, 32, 61};

// Request sizes in turn: a frame, fewer frames than a tile of 9 channels
// holds (227), several tiles of every layout, and more than a block of every
// layout of more than one channel (a block holds at most 2048 frames of them).
constexpr std::array<uint32_t, 5> kSizes = {1, 37, 700, 2500, 229};

// Several blocks and tiles of every layout, not a multiple of any.
constexpr uint32_t kFrames = 6007;

TEST(DeliveryLayouts, EveryLayoutIntoBuffersAtAnyAddress) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const uint32_t channels = layout.file_channels();
    const std::filesystem::path path = WriteLayout(layout, kFrames);
    const std::vector<uint32_t> expected = LayoutBits(layout, kFrames);
    const MultipleSequences feature(layout.mono_stream());
    PluginSession session(path, layout.stream_index());
    ASSERT_TRUE(session.described()) << session.info_result();
    const uint32_t outputs = layout.mono_stream() ? 1 : channels;
    ASSERT_EQ(session.channels(), outputs);
    const uint32_t first_channel = layout.first_channel();

    // From the first frame to past the end, each request at its position or
    // continuing where the last one ended, in turn.
    std::size_t turn = 0;
    for (int64_t position = 0; position < kFrames; ++turn) {
      const uint32_t size = kSizes[turn % kSizes.size()];
      const std::size_t offset = kOffsets[turn % kOffsets.size()];
      SCOPED_TRACE(::testing::Message() << "frames " << position << " to " << position + size
                                        << ", buffers " << offset << " bytes past a line");
      PlacedBuffers buffers(outputs, size, offset);
      ASSERT_EQ(session.Import(turn % 2 == 0 ? position : -1, size, buffers.pointers()), kNoError);
      ASSERT_TRUE(DeliveredFrames(buffers, 0, position, size, expected, channels, first_channel));
      ASSERT_TRUE(buffers.guards_untouched());
      position += size;
    }
  }
}

}  // namespace
}  // namespace aiff_test
