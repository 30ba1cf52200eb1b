// Files written in every sample format the plug-in reads, imported back in
// requests of odd sizes, sequentially and at random positions, every sample
// compared bit for bit with what the file holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "support/expected_samples.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

struct Format {
  const char* name;
  int16_t bits;  // 0 for fl32
  int16_t channels;
  bool aifc;
  uint32_t code;  // the sample format code get-info reports
};

// Every whole-byte width and two widths that are not (12, 20 bits, stored
// left-justified), mono, stereo, four, six and eight channels (the channel
// counts that have copies of their own where no split kernel runs), AIFF and
// AIFF-C.
constexpr Format kFormats[] = {
    {"8-bit mono", 8, 1, false, 1},           {"8-bit stereo", 8, 2, false, 1},
    {"12-bit stereo", 12, 2, false, 8},       {"16-bit mono", 16, 1, false, 8},
    {"16-bit stereo", 16, 2, false, 8},       {"16-bit 6ch", 16, 6, false, 8},
    {"20-bit mono", 20, 1, false, 9},         {"24-bit stereo", 24, 2, false, 9},
    {"24-bit 6ch", 24, 6, false, 9},          {"32-bit stereo", 32, 2, false, 10},
    {"32-bit 6ch", 32, 6, false, 10},         {"AIFC NONE 16-bit", 16, 2, true, 8},
    {"AIFC NONE 24-bit 6ch", 24, 6, true, 9}, {"fl32 mono", 0, 1, true, 11},
    {"fl32 stereo", 0, 2, true, 11},          {"fl32 6ch", 0, 6, true, 11},
    {"16-bit 4ch", 16, 4, false, 8},          {"24-bit 8ch", 24, 8, false, 9},
};

// Long enough for several blocks in every format (an 8-bit mono block holds
// 32768 frames), and not a multiple of any block length.
constexpr uint32_t kFrames = 70001;

// A deterministic float signal with values beyond ±1.0, small values, and
// every 1000th sample a NaN with a payload.
uint32_t FloatSampleBits(uint32_t frame, uint32_t channel) {
  if ((frame + channel) % 1000 == 999) return 0x7FC00000u | (frame & 0xFFFF);
  uint32_t h = frame * 2654435761u ^ (channel + 1) * 40503u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  const float value = (static_cast<float>(h % 4000001u) - 2000000.0f) / 1000000.0f;
  return FloatBits(value);
}

// Writes the file of a format and returns its samples' expected bits.
std::vector<uint32_t> WriteFormatFile(const Format& format, const std::filesystem::path& path) {
  const auto channels = static_cast<uint32_t>(format.channels);
  if (format.bits != 0) {
    aiffwriter::WriteFile(
        path, aiffwriter::MakePcmFile(format.channels, kFrames, format.bits, 48000.0, format.aifc));
    return PcmFileBits(channels, kFrames, format.bits);
  }
  std::vector<uint32_t> bits;
  std::vector<float> samples;
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      bits.push_back(FloatSampleBits(f, c));
      samples.push_back(BitsFloat(bits.back()));
    }
  }
  aiffwriter::WriteFile(
      path, aiffwriter::AiffBuilder("AIFC")
                .Chunk("FVER", {0xA2, 0x80, 0x51, 0x40})
                .CommC(format.channels, kFrames, 32, 48000.0, "fl32", "32-bit floating point")
                .Ssnd(aiffwriter::EncodeFloat32Big(samples))
                .Build());
  return bits;
}

constexpr uint32_t kSizes[] = {1, 7, 4095, 8193};

TEST(RoundTrip, EveryFormatInOddRequestSizes) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::filesystem::path path = TempPath("round_trip.aif");
    const std::vector<uint32_t> expected = WriteFormatFile(format, path);
    const auto channels = static_cast<uint32_t>(format.channels);

    PluginSession session(path);
    ASSERT_EQ(session.info_result(), 0);
    ASSERT_EQ(session.channels(), channels);
    ASSERT_EQ(session.frames(), kFrames);
    ASSERT_EQ(session.format(), format.code);
    ChannelBuffers buffers(channels, 8193);

    // From the start to past the end with selector 25, the sizes in turn;
    // the last request reaches past the end and gets silence.
    uint32_t turn = 0;
    for (int64_t position = 0; position < kFrames;) {
      const uint32_t size = kSizes[turn++ % 4];
      buffers.Refill();
      ASSERT_EQ(session.Import(position, size, buffers), 0) << position;
      ASSERT_TRUE(DeliveredFrames(buffers, 0, position, size, expected, channels)) << position;
      ASSERT_TRUE(buffers.guards_untouched());
      position += size;
    }

    // The same with selector 30, in the other order of sizes.
    ASSERT_EQ(session.ResetPosition(), 0);
    turn = 0;
    for (int64_t position = 0; position < kFrames;) {
      const uint32_t size = kSizes[3 - turn++ % 4];
      buffers.Refill();
      int64_t field = -1;
      ASSERT_EQ(session.ImportSequential(size, buffers, &field), 0) << position;
      ASSERT_EQ(field, position);
      ASSERT_TRUE(DeliveredFrames(buffers, 0, position, size, expected, channels)) << position;
      position += size;
    }
  }
}

TEST(RoundTrip, EveryFormatAtRandomPositions) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::filesystem::path path = TempPath("random.aif");
    const std::vector<uint32_t> expected = WriteFormatFile(format, path);
    const auto channels = static_cast<uint32_t>(format.channels);

    PluginSession session(path);
    ASSERT_EQ(session.info_result(), 0);
    ChannelBuffers buffers(channels, 9000);
    std::mt19937 random(7);
    // Positions over the whole file and up to its end; one request in four
    // continues where the last ended instead.
    std::uniform_int_distribution<int64_t> position_of(0, kFrames);
    std::uniform_int_distribution<uint32_t> size_of(0, 9000);
    int64_t next = 0;
    for (int request = 0; request < 150; ++request) {
      const bool continuing = random() % 4 == 0;
      const int64_t position = continuing ? next : position_of(random);
      const uint32_t size = size_of(random);
      SCOPED_TRACE(testing::Message() << "request " << request << " at " << position << " for "
                                      << size << (continuing ? " (continuing)" : ""));
      buffers.Refill();
      ASSERT_EQ(session.Import(continuing ? -1 : position, size, buffers), 0);
      ASSERT_TRUE(DeliveredFrames(buffers, 0, position, size, expected, channels));
      ASSERT_TRUE(Untouched(buffers, size, 9000 - size));
      next = std::min<int64_t>(position + size, kFrames);
    }
  }
}

}  // namespace
}  // namespace aiff_test
