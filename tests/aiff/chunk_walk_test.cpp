// The chunk walk: how COMM and SSND are found among other chunks, seen through
// get-info and imports, and the lookups themselves on real files where the
// description cannot show their results (offsets, the COMM buffer, failures).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/sound_chunk.h"
#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "host/host_file.h"
#include "support/bytes.h"
#include "support/expected_samples.h"
#include "support/hosted_file.h"
#include "support/sparse_file.h"
#include "support/trim_copies.h"

namespace aiff_test {
namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;
using foundation_control::FaultOp;

constexpr uint32_t FourCc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The SSND chunk's data with a raw offset field and no filler.
Bytes SoundData(uint32_t offset_field, const Bytes& samples) {
  Bytes data = {static_cast<uint8_t>(offset_field >> 24),
                static_cast<uint8_t>(offset_field >> 16),
                static_cast<uint8_t>(offset_field >> 8),
                static_cast<uint8_t>(offset_field),
                0,
                0,
                0,
                0};
  data.insert(data.end(), samples.begin(), samples.end());
  return data;
}

// The last file offset that a first sample byte can have: 2^31 - 1.
constexpr uint32_t kLastDataOffset = INT32_MAX;

// Layouts that move COMM and SSND around, seen through the description: which
// COMM was taken shows in the channel count (each COMM of a fixture has its
// own), and whether SSND was found in the result (frames > 0 need it).
TEST(ChunkWalk, FindsCommAndSsndAmongOtherChunks) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    uint32_t channels;  // checked when the result is 0
    int64_t frames;
  };
  const Bytes samples(2 * 2 * 4, 0);
  const Bytes comm2 = aiffwriter::CommonData(2, 4, 16, 44100.0);
  Bytes truncated_comm = {'C', 'O', 'M', 'M', 0, 0, 0, 18};
  truncated_comm.insert(truncated_comm.end(), comm2.begin(), comm2.begin() + 10);
  const std::vector<Case> cases = {
      {"minimal", AiffBuilder().Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(), kNoError, 2, 4},
      // 8 + 7 + 1 bytes on: the pad byte is skipped.
      {"odd chunk before COMM",
       AiffBuilder().Chunk("ANNO", Bytes(7, 'x')).Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(),
       kNoError, 2, 4},
      {"odd chunk before SSND",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("NAME", Bytes(3, 'n')).Ssnd(samples).Build(),
       kNoError, 2, 4},
      // Without its pad byte the walk lands one byte off and finds nothing.
      {"odd chunk missing its pad byte",
       AiffBuilder()
           .Chunk("ANNO", Bytes(7, 'x'), std::nullopt, false)
           .Comm(2, 4, 16, 44100.0)
           .Ssnd(samples)
           .Build(),
       kBadFile, 0, 0},
      {"empty chunks before COMM and SSND",
       AiffBuilder()
           .Chunk("FLLR", {})
           .Comm(2, 4, 16, 44100.0)
           .Chunk("FLLR", {})
           .Ssnd(samples)
           .Build(),
       kNoError, 2, 4},
      // The FORM header's ID and size are not used: chunks after the end it
      // declares are still walked.
      {"chunks after the FORM end",
       AiffBuilder().FormSize(4).Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(), kNoError, 2, 4},
      {"FORM ID not FORM",
       AiffBuilder().FormId("RIFF").Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(), kNoError, 2, 4},
      // IDs compare exactly: "comm" is another chunk.
      {"comm before COMM",
       AiffBuilder()
           .Chunk("comm", aiffwriter::CommonData(5, 4, 16, 44100.0))
           .Comm(2, 4, 16, 44100.0)
           .Ssnd(samples)
           .Build(),
       kNoError, 2, 4},
      {"only comm",
       AiffBuilder().Chunk("comm", aiffwriter::CommonData(2, 4, 16, 44100.0)).Ssnd(samples).Build(),
       kBadFile, 0, 0},
      {"ssnd only",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("ssnd", SoundData(0, samples)).Build(), kBadFile,
       0, 0},
      {"two COMM chunks, the first wins",
       AiffBuilder()
           .Comm(2, 4, 16, 44100.0)
           .Comm(1, 9, 16, 44100.0)
           .Ssnd(Bytes(2 * 2 * 9, 0))
           .Build(),
       kNoError, 2, 4},
      // A complete 18-byte COMM that ends the file arrives whole in a read of
      // less than 32 bytes and is taken with its true values ...
      {"COMM ends the file", AiffBuilder().Ssnd(samples).Comm(2, 4, 16, 44100.0).Build(), kNoError,
       2, 4},
      // ... but a COMM cut off by the end of the file is not decoded.
      {"COMM cut off", AiffBuilder().Ssnd(samples).Raw(truncated_comm).Build(), kBadFile, 0, 0},
      {"no SSND and no frames", AiffBuilder().Comm(2, 0, 16, 44100.0).Build(), kNoError, 2, 0},
      {"no SSND but frames", AiffBuilder().Comm(2, 4, 16, 44100.0).Build(), kBadFile, 0, 0},
      // Sizes that would carry the next offset past 2^32 wrap, modulo 2^32, to
      // the same chunk or an earlier one; the walk ends there.
      {"size wraps onto itself",
       AiffBuilder().Chunk("JUNK", {}, 0xFFFFFFF8u).Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(),
       kBadFile, 0, 0},
      {"odd size wraps onto itself",
       AiffBuilder().Chunk("JUNK", {}, 0xFFFFFFF7u).Comm(2, 4, 16, 44100.0).Ssnd(samples).Build(),
       kBadFile, 0, 0},
      {"size wraps back onto COMM",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("JUNK", {}, 0xFFFFFFDEu).Ssnd(samples).Build(),
       kBadFile, 0, 0},
      {"size wraps, no frames",
       AiffBuilder().Comm(2, 0, 16, 44100.0).Chunk("JUNK", {}, 0xFFFFFFF7u).Build(), kNoError, 2,
       0},
      // A writer that never filled in the SSND size: the walk ends there, and
      // the head's fields are read as they stand.
      {"SSND size 0, the last chunk",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("SSND", SoundData(0, samples), 0u).Build(),
       kNoError, 2, 4},
      // An SSND chunk that ends the file before its offset field locates no
      // sample data.
      {"SSND without its offset field",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("SSND", {0, 0, 0, 0}).Build(), kBadFile, 0, 0},
      // Sample data past 2 GiB cannot be addressed: the first sample byte may
      // lie at 2^31 - 1 (the SSND head at 38, 16 bytes long, and the offset
      // field), not one byte further.
      {"first sample byte at 2^31 - 1",
       AiffBuilder()
           .Comm(2, 4, 16, 44100.0)
           .Chunk("SSND", SoundData(kLastDataOffset - 54, samples))
           .Build(),
       kNoError, 2, 4},
      {"first sample byte at 2^31",
       AiffBuilder()
           .Comm(2, 4, 16, 44100.0)
           .Chunk("SSND", SoundData(kLastDataOffset - 53, samples))
           .Build(),
       kBadFile, 0, 0},
      {"SSND offset field past 2 GiB",
       AiffBuilder().Comm(2, 4, 16, 44100.0).Chunk("SSND", SoundData(0x7FFFFFF0u, samples)).Build(),
       kBadFile, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Description d = Describe(WriteFixture("walk.aif", c.file));
    EXPECT_EQ(d.result, c.result);
    if (c.result != kNoError) continue;
    EXPECT_EQ(d.channels(), c.channels);
    EXPECT_EQ(d.frames(), c.frames);
    EXPECT_EQ(d.rate_bits(), Bits(44100.0f));
  }
}

// Sample data that begins at the last byte a first sample byte can have,
// 2^31 - 1, in a sparse file of 2 GiB and 4000 bytes whose SSND chunk holds
// it: imports deliver it and a trim copies it, frame for frame. With the
// offset field one greater, the file is refused by both.
TEST(ChunkWalk, SampleDataAtTheTwoGiBEdge) {
  constexpr uint32_t kFrames = 1000;  // 16-bit stereo
  constexpr uint32_t kDataBytes = kFrames * 4;
  constexpr uint32_t kOffsetField = kLastDataOffset - 54;
  constexpr std::size_t kOffsetFieldAt = 12 + 26 + 8;
  const Bytes head = AiffBuilder()
                         .Comm(2, kFrames, 16, 44100.0)
                         .Chunk("SSND", SoundData(kOffsetField, {}), 8 + kOffsetField + kDataBytes)
                         .Build();
  ASSERT_EQ(head.size(), 54u);
  const Bytes data = Ramp(kDataBytes, 3);
  const std::filesystem::path path = TempPath("edge.aif");
  if (!WriteSparseFile(path, head, uint64_t{kLastDataOffset} + kDataBytes, data)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse files, and this test "
                    "needs a 2 GiB one";
  }

  HostedFile file(path);
  ASSERT_EQ(file.Open(), kNoError);
  const Description d = DescribeOpen(file);
  ASSERT_EQ(d.result, kNoError);
  EXPECT_EQ(d.frames(), kFrames);
  const ChannelBuffers buffers(2, kFrames);
  ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 0, kFrames, buffers), kNoError);
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      const std::size_t at = (std::size_t{f} * 2 + c) * 2;
      const auto sample = static_cast<int16_t>(data[at] << 8 | data[at + 1]);
      ASSERT_EQ(buffers.bits(c, f), IntegerSampleBits(sample, 2)) << "frame " << f << " " << c;
    }
  }
  EXPECT_EQ(file.Dispose(), kNoError);

  const std::filesystem::path copy = TempPath("copy.aif");
  ASSERT_EQ(Trim(path, copy, 10, 100), kNoError);
  EXPECT_TRUE(
      SameBytes(aiffwriter::ReadFile(copy),
                AiffBuilder().Comm(2, 100, 16, 44100.0).Ssnd(Slice(data, 40, 400)).Build()));

  PatchFile(path, kOffsetFieldAt, BigEndian32(kOffsetField + 1));
  EXPECT_EQ(Describe(path).result, kBadFile);
  EXPECT_EQ(Trim(path, copy, 10, 100), kHeaderReadFailed);
  std::filesystem::remove(path);
}

// An 18-byte COMM in an AIFF-C file has no compression type. The bytes after
// it in the file, here the next chunk's ID, must not be read as one.
TEST(ChunkWalk, ShortAifcCommHasNoCompressionType) {
  for (const char* next_id : {"fl32", "ulaw", "sowt", "NONE"}) {
    SCOPED_TRACE(next_id);
    const Bytes file = AiffBuilder("AIFC")
                           .Comm(1, 3, 16, 32000.0)
                           .Chunk(next_id, {})
                           .Ssnd(aiffwriter::EncodeBigEndian({0x4000, 0, 0}, 2))
                           .Build();
    const Description d = Describe(WriteFixture("short.aifc", file));
    EXPECT_EQ(d.result, kNoError);
    EXPECT_EQ(d.format(), 8u) << "16-bit integers, not " << next_id;
  }
}

// The SSND offset field counts bytes between the chunk's 16-byte head and the
// first frame; the first sample imported shows where reading began.
TEST(ChunkWalk, SsndOffsetFieldMovesTheFirstFrame) {
  const Bytes samples = aiffwriter::EncodeBigEndian({0x4000, -0x2000, 0x1000}, 2);
  for (uint32_t offset : {0u, 1u, 4u, 100u}) {
    SCOPED_TRACE(offset);
    // The writer fills the offset bytes with 0xA5, which would read as a
    // negative sample.
    const Bytes file = AiffBuilder().Comm(1, 3, 16, 44100.0).Ssnd(samples, offset).Build();
    HostedFile hosted(WriteFixture("offset.aif", file));
    ASSERT_EQ(hosted.Open(), kNoError);
    ASSERT_EQ(DescribeOpen(hosted).result, kNoError);
    const ChannelBuffers buffers(1, 3);
    ASSERT_EQ(Import(kSelectorImportAudio, hosted.context(), 0, 3, buffers), kNoError);
    EXPECT_EQ(buffers.bits(0, 0), Bits(0.5f));
    EXPECT_EQ(buffers.bits(0, 1), Bits(-0.25f));
    EXPECT_EQ(buffers.bits(0, 2), Bits(0.125f));
    EXPECT_EQ(hosted.Dispose(), kNoError);
  }
}

// A failed read or seek at any step of the description of the stereo file
// `bytes` (form type, COMM walk, SSND walk) refuses the file, writes no
// description fields and leaks nothing.
void ExpectEveryFailedStepRefuses(const Bytes& bytes) {
  const auto path = WriteFixture("steps.aif", bytes);
  // The number of reads and seeks of a clean description.
  int64_t reads = 0;
  int64_t seeks = 0;
  {
    HostedFile file(path);
    ASSERT_EQ(file.Open(), kNoError);
    foundation_control::ResetCallCounts();
    ASSERT_EQ(DescribeOpen(file).result, kNoError);
    reads = foundation_control::GetCounters().reads;
    seeks = foundation_control::GetCounters().seeks;
    file.Dispose();
  }
  ASSERT_GT(reads, 5);
  ASSERT_GT(seeks, 5);

  for (FaultOp op : {FaultOp::kRead, FaultOp::kSeek}) {
    const int64_t calls = op == FaultOp::kRead ? reads : seeks;
    for (int64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << (op == FaultOp::kRead ? "read " : "seek ") << nth << " of " << calls);
      const Holdings start = CurrentHoldings();
      HostedFile file(path);
      ASSERT_EQ(file.Open(), kNoError);
      foundation_control::ArmFailure(op, nth, -7);
      const Description d = DescribeOpen(file);
      foundation_control::DisarmFaults();
      EXPECT_EQ(d.result, kBadFile);
      EXPECT_TRUE(OnlyChangedWithin(d.before, d.after,
                                    {kZeroBytes, kMarkerBytes, kRateBytes, kFormatBytes}));
      const ChannelBuffers buffers(2, 4);
      EXPECT_EQ(Import(kSelectorImportAudio, file.context(), 0, 4, buffers), kInvalidRequest);
      EXPECT_EQ(file.Dispose(), kNoError);
      EXPECT_EQ(CurrentHoldings(), start);
    }
  }
}

TEST(ChunkWalk, FailureAtEveryStepOfTheWalksRefusesTheFile) {
  ExpectEveryFailedStepRefuses(AiffBuilder()
                                   .Chunk("ANNO", Bytes(5, 'a'))
                                   .Comm(2, 4, 16, 44100.0)
                                   .Chunk("FLLR", {})
                                   .Chunk("MARK", Bytes(2, 0))
                                   .Ssnd(Bytes(16, 0))
                                   .Build());
  // An SSND chunk shorter than COMM's frames, which promise more than 4 GiB:
  // where the frames end takes a read of the byte 4 GiB past the chunk's
  // header (a size that may have wrapped) and one of its last byte.
  ExpectEveryFailedStepRefuses(AiffBuilder()
                                   .Comm(2, 0x50000000, 16, 44100.0)
                                   .Ssnd(Bytes(16, 0))
                                   .Chunk("APPL", Bytes(6, 'a'))
                                   .Build());
}

// The lookups on real files, through the plug-in's own file layer: the
// offsets they return and the COMM buffer they leave.
class ChunkLookup : public ::testing::Test {
 protected:
  // Opens a new file holding `bytes` (a new one each time: the open file
  // cannot be rewritten on Windows).
  aiff::host::HostFile& Open(const Bytes& bytes) {
    path_ = WriteFixture("lookup" + std::to_string(++files_) + ".aif", bytes).u16string();
    EXPECT_GE(file_.OpenForReading(path_.c_str()), 0);
    return file_;
  }
  void TearDown() override { foundation_control::DisarmFaults(); }

 private:
  int files_ = 0;
  std::u16string path_;
  aiff::host::HostFile file_;
};

TEST_F(ChunkLookup, MinimalFileOffsets) {
  const Bytes samples(8, 0);
  for (uint32_t offset : {0u, 4u}) {
    SCOPED_TRACE(offset);
    aiff::host::HostFile& file =
        Open(AiffBuilder().Comm(2, 2, 16, 44100.0).Ssnd(samples, offset).Build());
    uint8_t head[16];
    EXPECT_EQ(aiff::FindChunk(file, FourCc("COMM"), head, sizeof head), 12);
    EXPECT_EQ(aiff::FindChunk(file, FourCc("SSND"), head, sizeof head), 38);
    EXPECT_EQ(head[3], 'D');
    EXPECT_EQ(aiff::FindSoundDataOffset(file), static_cast<int32_t>(54 + offset));
    EXPECT_EQ(aiff::FindChunk(file, FourCc("MARK"), head, sizeof head), 0);
    EXPECT_EQ(aiff::ReadFormType(file), FourCc("AIFF"));
  }
}

TEST_F(ChunkLookup, OddAndEmptyChunksAreSteppedOver) {
  aiff::host::HostFile& file = Open(AiffBuilder()
                                        .Chunk("ANNO", Bytes(7, 'x'))
                                        .Comm(1, 2, 16, 44100.0)
                                        .Chunk("FLLR", {})
                                        .Ssnd(Bytes(4, 0))
                                        .Build());
  uint8_t head[8];
  EXPECT_EQ(aiff::FindChunk(file, FourCc("COMM"), head, sizeof head), 12 + 16);
  EXPECT_EQ(aiff::FindChunk(file, FourCc("FLLR"), head, sizeof head), 28 + 26);
  EXPECT_EQ(aiff::FindChunk(file, FourCc("SSND"), head, sizeof head), 54 + 8);
}

// An 18-byte COMM: bytes 26..29 of the buffer read as no compression type,
// whatever follows in the file; an AIFF-C COMM keeps its type.
TEST_F(ChunkLookup, CommonChunkBufferCompressionBytes) {
  aiff::CommonChunkBuffer buffer;
  buffer.bytes.fill(0xEE);
  aiff::host::HostFile& aiff_file = Open(AiffBuilder().Comm(2, 2, 16, 44100.0).Ssnd({}).Build());
  EXPECT_EQ(aiff::ReadCommonChunk(aiff_file, buffer), 0);
  EXPECT_EQ(buffer.bytes[3], 'M');
  EXPECT_EQ((std::vector<uint8_t>(buffer.bytes.begin() + 26, buffer.bytes.begin() + 30)),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(buffer.bytes[30], 0) << "the SSND size's third byte";

  aiff::host::HostFile& aifc_file =
      Open(AiffBuilder("AIFC").CommC(1, 2, 32, 44100.0, "fl32").Ssnd({}).Build());
  EXPECT_EQ(aiff::ReadCommonChunk(aifc_file, buffer), 0);
  EXPECT_EQ(std::string(buffer.bytes.begin() + 26, buffer.bytes.begin() + 30), "fl32");
}

// A COMM that ends the file is found when it arrived whole; what the short
// read did not deliver is zero in the buffer.
TEST_F(ChunkLookup, CommAtTheEndOfTheFile) {
  aiff::CommonChunkBuffer buffer;
  buffer.bytes.fill(0xEE);
  aiff::host::HostFile& file =
      Open(AiffBuilder().Ssnd(Bytes(4, 0)).Comm(1, 2, 16, 44100.0).Build());
  EXPECT_EQ(aiff::ReadCommonChunk(file, buffer), 0);
  for (std::size_t i = 26; i < buffer.bytes.size(); ++i) EXPECT_EQ(buffer.bytes[i], 0) << i;

  aiff::host::HostFile& none = Open(AiffBuilder().Ssnd(Bytes(4, 0)).Build());
  EXPECT_EQ(aiff::ReadCommonChunk(none, buffer), aiff::kCommonChunkMissing);
  EXPECT_EQ(aiff::FindSoundDataOffset(Open(AiffBuilder().Comm(1, 0, 16, 8000.0).Build())), 0);
}

// Failures come back unchanged from a read, as -1 from a seek; a form type
// that was not read whole is 0.
TEST_F(ChunkLookup, FailuresAndShortFiles) {
  const Bytes minimal = AiffBuilder().Comm(1, 2, 16, 44100.0).Ssnd(Bytes(4, 0)).Build();
  aiff::host::HostFile& file = Open(minimal);
  uint8_t head[16];
  foundation_control::ArmFailure(FaultOp::kRead, 2, -7);
  EXPECT_EQ(aiff::FindChunk(file, FourCc("SSND"), head, sizeof head), -7);
  foundation_control::ArmFailure(FaultOp::kSeek, 1, -7);
  EXPECT_LT(aiff::FindSoundDataOffset(file), 0);
  foundation_control::ArmFailure(FaultOp::kRead, 1, -7);
  EXPECT_EQ(aiff::ReadFormType(file), 0u);
  foundation_control::ArmShortRead(1, 11);
  EXPECT_EQ(aiff::ReadFormType(file), 0u);
  EXPECT_EQ(aiff::ReadFormType(Open(Bytes(minimal.begin(), minimal.begin() + 11))), 0u);
  EXPECT_EQ(aiff::ReadFormType(Open(Bytes(minimal.begin(), minimal.begin() + 12))), FourCc("AIFF"));
}

}  // namespace
}  // namespace aiff_test
