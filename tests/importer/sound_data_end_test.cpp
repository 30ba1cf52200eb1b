// Where the sound data ends, for imports (25, 30) and trims (44) alike: at the
// end of an SSND chunk whose size can be right, as at the end of a file that
// ends early. What follows such a chunk is its pad byte, other chunks or
// bytes outside any chunk, never frames: an import delivers the frames inside
// the chunk and answers ResultNoFramesRead for a request past them, a trim
// copies them and refuses a range past them, and get-info still describes the
// frames that COMM promises. A size that bounds nothing (below 8, past the end
// of the file, or wrapped past 4 GiB in a file that long) leaves COMM and the
// end of the file to bound the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "peers/peer_tools.h"
#include "support/bytes.h"
#include "support/expected_samples.h"
#include "support/hosted_file.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"
#include "support/trim_copies.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;
using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

constexpr double kRate = 44100;

// The sample bytes of the first `frames` frames of MakePcmFile(channels, …,
// bits): what its SSND chunk holds after the offset and block size fields.
Bytes PcmData(int16_t channels, uint32_t frames, int16_t bits) {
  const Bytes file = aiffwriter::MakePcmFile(channels, frames, bits, kRate);
  const std::size_t bytes = std::size_t{frames} * static_cast<std::size_t>(channels) *
                            static_cast<std::size_t>((bits + 7) / 8);
  return Slice(file, kCopyData, bytes);
}

// The data of an SSND chunk: the offset field, block size 0, `offset` bytes
// of filler, the samples.
Bytes SoundData(const Bytes& samples, uint32_t offset = 0) {
  return Join(Join(BigEndian32(offset), Bytes(4, 0)), Join(Bytes(offset, 0), samples));
}

struct Case {
  const char* name;
  Bytes file;
  int16_t channels;
  int16_t bits;
  uint32_t promised;  // COMM's frame count, which get-info describes
  uint32_t present;   // the frames that imports deliver and trims copy
};

// The shapes of sound data that ends before COMM's frames, beside ones where
// it does not: a short chunk followed by another chunk (as tag libraries'
// test files have it, 8 or 9 bytes short, the frames crossing a read block),
// one that ends the chunk list with bytes after it, one that ends the file
// (the trim refuses a range past it without writing), a size that is exactly
// right, the sizes around 8 (the offset and block size fields, below which a
// size was never filled in), an offset field that puts the first frame past
// the chunk's end, and a small file whose COMM promises more than 4 GiB.
std::vector<Case> Cases() {
  const Bytes stereo16 = PcmData(2, 10000, 16);
  const Bytes mono16 = PcmData(1, 2941, 16);
  const Bytes stereo24 = PcmData(2, 1000, 24);
  const Bytes mono8 = PcmData(1, 100, 8);
  const Bytes tag = Join(Text("TAG"), Ramp(21, 3));
  return {
      {"16-bit stereo, SSND 9 bytes short, then a chunk",
       AiffBuilder()
           .Comm(2, 10000, 16, kRate)
           .Chunk("SSND", SoundData(Slice(stereo16, 0, stereo16.size() - 9)))
           .Chunk("TEST", Text("TESTTEST"))
           .Build(),
       2, 16, 10000, 9997},
      {"16-bit mono, SSND 8 bytes short, then an ID3 chunk",
       AiffBuilder()
           .Comm(1, 2941, 16, kRate)
           .Chunk("SSND", SoundData(Slice(mono16, 0, mono16.size() - 8)))
           .Chunk("ID3 ", tag)
           .Build(),
       1, 16, 2941, 2937},
      {"24-bit stereo, SSND of 900 frames ends the chunks, 100 bytes after it",
       AiffBuilder()
           .Comm(2, 1000, 24, kRate)
           .Chunk("SSND", SoundData(Slice(stereo24, 0, 900 * 6)))
           .Raw(Ramp(100, 9))
           .Build(),
       2, 24, 1000, 900},
      {"24-bit stereo, SSND of 900 frames ends the file",
       AiffBuilder()
           .Comm(2, 1000, 24, kRate)
           .Chunk("SSND", SoundData(Slice(stereo24, 0, 900 * 6)))
           .Build(),
       2, 24, 1000, 900},
      {"16-bit stereo, SSND size exactly right, then a chunk",
       AiffBuilder()
           .Comm(2, 1000, 16, kRate)
           .Chunk("SSND", SoundData(Slice(stereo16, 0, 4000)))
           .Chunk("APPL", tag)
           .Build(),
       2, 16, 1000, 1000},
      {"8-bit mono, SSND size 7: never filled in",
       AiffBuilder().Comm(1, 100, 8, kRate).Chunk("SSND", SoundData(mono8), 7u).Build(), 1, 8, 100,
       100},
      {"8-bit mono, SSND size 8: no frame",
       AiffBuilder().Comm(1, 100, 8, kRate).Chunk("SSND", SoundData(mono8), 8u).Build(), 1, 8, 100,
       0},
      {"8-bit mono, SSND size 9: one frame",
       AiffBuilder().Comm(1, 100, 8, kRate).Chunk("SSND", SoundData(mono8), 9u).Build(), 1, 8, 100,
       1},
      {"8-bit mono, an offset field that passes the chunk's end",
       AiffBuilder().Comm(1, 100, 8, kRate).Chunk("SSND", SoundData(mono8, 6), 12u).Build(), 1, 8,
       100, 0},
      {"16-bit stereo, COMM promises 5 GiB, SSND of 27 frames, then a chunk",
       AiffBuilder()
           .Comm(2, 0x50000000, 16, kRate)
           .Chunk("SSND", SoundData(Slice(stereo16, 0, 27 * 4)))
           .Chunk("APPL", tag)
           .Build(),
       2, 16, 0x50000000, 27},
  };
}

// Imports of the frames present and past them: from the first frame in
// whole blocks (selectors 25 and 30), and jumped to the last frame present.
void ExpectImportsEndAtTheSoundData(const fs::path& path, const Case& test) {
  // The frames present; DeliveredFrames takes any frame past them as 0.0.
  const std::vector<uint32_t> expected =
      PcmFileBits(static_cast<uint32_t>(test.channels), test.present, test.bits);
  const bool cut = test.present < test.promised;
  const int32_t past_end = cut ? kNoFramesRead : kNoError;
  const auto channels = static_cast<uint32_t>(test.channels);
  // Past the frames present, or past the end of the file into silence.
  const uint32_t wanted = test.present + 3;
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "selector 30 from frame 0" : "selector 25 from frame 0");
    PluginSession session(path);
    ASSERT_TRUE(session.described());
    EXPECT_EQ(session.frames(), test.promised);
    ChannelBuffers buffers(channels, test.present + 3);
    const int32_t result =
        sequential ? session.ImportSequential(wanted, buffers) : session.Import(0, wanted, buffers);
    EXPECT_EQ(result, past_end);
    EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, test.present, expected, channels));
    if (cut) {
      EXPECT_TRUE(Untouched(buffers, test.present, 3));
    } else {
      EXPECT_TRUE(DeliveredFrames(buffers, test.present, test.present, 3, expected, channels));
    }
    // The frames present import on their own.
    if (test.present != 0) {
      buffers.Refill();
      EXPECT_EQ(session.Import(0, test.present, buffers), kNoError);
      EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, test.present, expected, channels));
    }
  }
  if (test.present == 0) return;
  SCOPED_TRACE("selector 25 jumped to the last frame present");
  PluginSession session(path);
  ChannelBuffers buffers(channels, 2);
  EXPECT_EQ(session.Import(test.present - 1, 2, buffers), past_end);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, test.present - 1, 1, expected, channels));
  EXPECT_EQ(session.Import(test.present - 1, 1, buffers), kNoError);
  if (!cut) return;
  EXPECT_EQ(session.Import(test.present, 1, buffers), kNoFramesRead);
  // A fill at the end of the sound data still goes to the file, so a closed
  // file answers there as everywhere else: its failed seek.
  EXPECT_EQ(session.Close(), kNoError);
  EXPECT_EQ(session.Import(test.present, 1, buffers), -1);
}

// Trims: the frames present copy byte for byte; a range past them, the
// whole file's and its last frame's among them, is refused.
void ExpectTrimsEndAtTheSoundData(const fs::path& path, const Case& test) {
  const auto channels = static_cast<uint32_t>(test.channels);
  const std::size_t frame_bytes = channels * static_cast<std::size_t>((test.bits + 7) / 8);
  const fs::path copy = TempPath("copy.aif");
  ASSERT_EQ(Trim(path, copy, 0, test.present), kNoError);
  const Bytes data = PcmData(test.channels, test.present, test.bits);
  ASSERT_EQ(data.size(), test.present * frame_bytes);
  EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy),
                        Plain(test.channels, test.present, test.bits, kRate, data)));
  if (test.present != 0) {
    EXPECT_EQ(Trim(path, copy, test.present - 1, 1), kNoError);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy),
                          Plain(test.channels, 1, test.bits, kRate,
                                Slice(data, (test.present - 1) * frame_bytes, frame_bytes))));
  }
  const int32_t past_end = test.present < test.promised ? kWriteFailed : kNoError;
  struct Range {
    const char* name;
    uint32_t start;
    uint32_t count;
  };
  const auto ranges = std::to_array<Range>({
      {"one frame more", 0, std::min(test.present + 1, test.promised)},
      {"the whole file", 0, test.promised},
      {"the last frame", test.promised - 1, 1},
  });
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.name);
    // A copy of 4 GiB or more cannot state its sizes: refused either way.
    if (uint64_t{range.count} * frame_bytes >= uint64_t{1} << 32) {
      EXPECT_EQ(Trim(path, copy, range.start, range.count), kWriteFailed);
      continue;
    }
    EXPECT_EQ(Trim(path, copy, range.start, range.count), past_end);
    if (past_end != kNoError) {
      EXPECT_EQ(fs::file_size(copy), 0u) << "a refused range is written";
    }
  }
}

TEST(SoundDataEnd, ImportsAndTrimsStopAtACredibleSsndSize) {
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.name);
    const fs::path path = WriteFixture("source.aif", test.file);
    const Description description = Describe(path);
    ASSERT_EQ(description.result, kNoError);
    EXPECT_EQ(description.frames(), test.promised);
    ExpectImportsEndAtTheSoundData(path, test);
    ExpectTrimsEndAtTheSoundData(path, test);
  }
}

// Where the frames end costs a description no read unless COMM promises
// more than the SSND size holds: then one of the chunk's last byte, and one
// more of the byte 4 GiB past its head where COMM promises that much. A size
// that is right, or one that bounds nothing, is taken from the head the walk
// read, so a file as writers make it costs only the walks.
TEST(SoundDataEnd, ADescriptionReadsTheChunkEndOnlyWhenCommPromisesMore) {
  const Bytes stereo16 = PcmData(2, 1000, 16);
  const Bytes data = SoundData(stereo16);
  const auto size = static_cast<uint32_t>(data.size());
  struct Shape {
    const char* name;
    uint32_t frames;  // COMM's
    uint32_t size;    // the SSND chunk's size field
    int64_t more_reads;
  };
  const auto shapes = std::to_array<Shape>({
      {"a size exactly right", 1000, size, 0},
      {"a size past COMM's frames", 990, size, 0},
      {"a size never filled in, 0", 1000, 0, 0},
      {"a size of all bits set", 1000, 0xFFFFFFFF, 0},
      {"a size 9 bytes short", 1000, size - 9, 1},
      {"a size short of more than 4 GiB of frames", 0x50000000, size, 2},
  });
  const auto reads_of = [](const Bytes& file) {
    const fs::path path = WriteFixture("reads.aif", file);
    foundation_control::ResetCallCounts();
    EXPECT_EQ(Describe(path).result, kNoError);
    return foundation_control::GetCounters().reads;
  };
  // The walks alone: the same layout, with a size that bounds nothing.
  const int64_t walks =
      reads_of(AiffBuilder().Comm(2, 1000, 16, kRate).Chunk("SSND", data, 0u).Build());
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Bytes file =
        AiffBuilder().Comm(2, shape.frames, 16, kRate).Chunk("SSND", data, shape.size).Build();
    EXPECT_EQ(reads_of(file), walks + shape.more_reads);
  }
}

// sox and libsndfile end the frames with the SSND chunk too, at the same frame
// and with the same values. (sox reads a chunk that holds no frame on to the
// end of the file, and libsndfile refuses the one whose offset field passes
// the chunk's end: a chunk without frames is theirs to read as they choose.)
TEST(SoundDataEnd, SoxAndLibsndfileEndTheFramesAlike) {
#if defined(_WIN32)
  GTEST_SKIP() << "sox and libsndfile's decoder are Linux programs; not run under Wine";
#else
  using peers::Reader;
  if (!peers::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed (apt-get install sox)";
  if (const std::string missing = peers::MissingDecoder(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.name);
    const fs::path path = WriteFixture("source.aif", test.file);
    const auto channels = static_cast<uint32_t>(test.channels);
    // The plug-in's frames: those a request for one frame more delivers.
    PluginSession session(path);
    ChannelBuffers buffers(channels, test.present + 1);
    const uint32_t wanted = std::min(test.present + 1, test.promised);
    ASSERT_EQ(session.Import(0, wanted, buffers), wanted > test.present ? kNoFramesRead : kNoError);
    for (const Reader reader : {Reader::kSndfile, Reader::kSox}) {
      SCOPED_TRACE(reader == Reader::kSox ? "sox" : "libsndfile");
      if (reader == Reader::kSox && test.present == 0) continue;
      const peers::Decoded decoded = peers::DecodeWith(reader, path);
      if (!decoded.error.empty()) {
        EXPECT_EQ(test.present, 0u) << decoded.error;
        continue;
      }
      ASSERT_EQ(decoded.samples(), std::size_t{test.present} * channels);
      for (std::size_t i = 0; i < decoded.samples(); ++i) {
        const float imported =
            buffers.at(static_cast<uint32_t>(i % channels), static_cast<uint32_t>(i / channels));
        if (reader == Reader::kSndfile) {
          ASSERT_EQ(FloatBits(decoded.FloatAt(i)), FloatBits(imported)) << "sample " << i;
        } else {
          double value;
          std::memcpy(&value, decoded.bytes.data() + i * sizeof value, sizeof value);
          ASSERT_EQ(value, static_cast<double>(imported)) << "sample " << i;
        }
      }
    }
  }
#endif
}

}  // namespace
}  // namespace aiff_test
