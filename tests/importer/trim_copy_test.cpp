// Selector 44, the trimmed copy, byte by byte: the copy is compared with one
// built independently by the test-side writer, its heads field by field, the
// pieces it is read and written in are counted, and the copy read back
// through the plug-in's own import gives the source's frames of the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/bytes.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/trim_copies.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;
namespace fc = foundation_control;
using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

// The sizes of the copy follow from the frame count and frame size alone: the
// worked examples, byte offset by byte offset.
TEST(Trim, CopyLayoutInBytes) {
  // 16-bit stereo, start 10, count 1000.
  {
    const Bytes data = Ramp(2000 * 4, 1);
    const fs::path source = WriteFixture("s16.aif", Plain(2, 2000, 16, 44100, data));
    const fs::path copy = TempPath("s16-copy.aif");
    ASSERT_EQ(Trim(source, copy, 10, 1000), kNoError);
    const Bytes bytes = aiffwriter::ReadFile(copy);
    ASSERT_EQ(bytes.size(), 4054u);
    EXPECT_EQ(Slice(bytes, 0, 4), Text("FORM"));
    EXPECT_EQ(Big32(bytes, kCopyFormSize), 4046u);
    EXPECT_EQ(Slice(bytes, 8, 4), Text("AIFF"));
    EXPECT_EQ(Slice(bytes, 12, 4), Text("COMM"));
    EXPECT_EQ(Big32(bytes, 16), 18u);
    EXPECT_EQ(Big32(bytes, kCopyCommFrames), 1000u);
    EXPECT_EQ(Slice(bytes, kCopySsnd, 4), Text("SSND"));
    EXPECT_EQ(Big32(bytes, kCopySsnd + 4), 4008u);
    EXPECT_EQ(Big32(bytes, kCopySsnd + 8), 0u);
    EXPECT_EQ(Big32(bytes, kCopySsnd + 12), 0u);
    // The source's data begins at 54 as well.
    EXPECT_TRUE(SameBytes(Slice(bytes, kCopyData, 4000),
                          Slice(aiffwriter::ReadFile(source), kCopyData + 40, 4000)));
  }
  // 8-bit mono, 3 frames: odd data, one pad byte 0 that the FORM size counts.
  {
    const fs::path source = WriteFixture("s8.aif", Plain(1, 10, 8, 8000, Ramp(10, 1)));
    const fs::path copy = TempPath("s8-copy.aif");
    ASSERT_EQ(Trim(source, copy, 2, 3), kNoError);
    const Bytes bytes = aiffwriter::ReadFile(copy);
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(Big32(bytes, kCopyFormSize), 50u);
    EXPECT_EQ(Big32(bytes, kCopySsnd + 4), 11u);
    EXPECT_EQ(Slice(bytes, kCopyData, 3), Slice(Ramp(10, 1), 2, 3));
    EXPECT_EQ(bytes[57], 0);
  }
  // Frame count 0: the heads only.
  {
    const fs::path source = WriteFixture("empty.aif", Plain(2, 100, 16, 44100, Ramp(400)));
    const fs::path copy = TempPath("empty-copy.aif");
    ASSERT_EQ(Trim(source, copy, 50, 0), kNoError);
    const Bytes bytes = aiffwriter::ReadFile(copy);
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(Big32(bytes, kCopyFormSize), 46u);
    EXPECT_EQ(Big32(bytes, kCopyCommFrames), 0u);
    EXPECT_EQ(Big32(bytes, kCopySsnd + 4), 8u);
  }
}

struct LayoutCase {
  const char* name;
  Bytes source;
  uint32_t start;
  uint32_t count;
  Bytes expected;
};

// Copies of every shape the trim handles, each against a copy built by the
// writer: sample widths and channel counts that change the frame size (12 bits
// still take 2 bytes, fl32 4 bytes whatever its sample size field says),
// odd data lengths and their pad byte, ranges at both ends, a source with an
// SSND offset, with chunks that must be left behind, with its chunks in
// another order or a wrong FORM size, with fewer frames in SSND than COMM
// says (a range up to the last one it holds), and AIFF-C sources whose COMM chunk is
// longer than the 32 bytes the chunk lookup reads (it must be copied whole).
// Each runs once onto a new path and once onto an existing, longer file.
TEST(Trim, CopyHoldsTheRangeAndTheSourceHeaders) {
  const Bytes data16 = Ramp(2000 * 4, 1);
  const Bytes expected16 = Plain(2, 1000, 16, 44100, Slice(data16, 40, 4000));
  const Bytes fver = {0xA2, 0x80, 0x51, 0x40};
  // An AIFF-C COMM chunk of odd size 25: the name "no" not padded.
  const Bytes odd_tail = Join(Text("NONE"), {2, 'n', 'o'});
  // An AIFF-C COMM chunk of 1024 bytes: a name and then unnamed bytes.
  const Bytes long_tail = Join(Join(Text("NONE"), {4, 'l', 'o', 'n', 'g'}), Ramp(997, 9));
  const Bytes wide = Ramp(3 * 65535, 5);

  const auto cases = std::to_array<LayoutCase>({
      {"16-bit stereo, a range inside", Plain(2, 2000, 16, 44100, data16), 10, 1000, expected16},
      {"the whole file", Plain(2, 2000, 16, 44100, data16), 0, 2000,
       Plain(2, 2000, 16, 44100, data16)},
      {"the last frame", Plain(2, 2000, 16, 44100, data16), 1999, 1,
       Plain(2, 1, 16, 44100, Slice(data16, 7996, 4))},
      {"no frames", Plain(2, 2000, 16, 44100, data16), 7, 0, Plain(2, 0, 16, 44100, {})},
      {"8-bit mono, odd length", Plain(1, 5, 8, 8000, Ramp(5, 3)), 1, 3,
       Plain(1, 3, 8, 8000, Slice(Ramp(5, 3), 1, 3))},
      {"24-bit mono, odd length", Plain(1, 300, 24, 48000, Ramp(900, 2)), 3, 5,
       Plain(1, 5, 24, 48000, Slice(Ramp(900, 2), 9, 15))},
      {"12-bit mono", Plain(1, 300, 12, 22050, Ramp(600, 4)), 5, 100,
       Plain(1, 100, 12, 22050, Slice(Ramp(600, 4), 10, 200))},
      {"24-bit stereo", Plain(2, 300, 24, 48000, Ramp(1800, 6)), 7, 99,
       Plain(2, 99, 24, 48000, Slice(Ramp(1800, 6), 42, 594))},
      {"32-bit, 6 channels", Plain(6, 50, 32, 96000, Ramp(1200, 7)), 10, 20,
       Plain(6, 20, 32, 96000, Slice(Ramp(1200, 7), 240, 480))},
      {"frames of 65535 bytes", Plain(21845, 3, 24, 8000, wide), 1, 1,
       Plain(21845, 1, 24, 8000, Slice(wide, 65535, 65535))},
      {"SSND offset 4, block size 8",
       AiffBuilder().Comm(2, 2000, 16, 44100).Ssnd(data16, 4, 8).Build(), 10, 1000, expected16},
      {"chunks before, between and after",
       AiffBuilder()
           .Chunk("MARK", Ramp(7, 11))
           .Chunk("INST", Ramp(20, 12))
           .Comm(2, 2000, 16, 44100)
           .Chunk("APPL", Ramp(9, 13))
           .Chunk("COMT", Ramp(0))
           .Ssnd(data16)
           .Chunk("ANNO", Text("left behind"))
           .Build(),
       10, 1000, expected16},
      {"SSND before COMM",
       AiffBuilder().Ssnd(data16).Comm(2, 2000, 16, 44100).Chunk("ANNO", Text("x")).Build(), 10,
       1000, expected16},
      {"COMM as the last chunk, shorter than 32 bytes",
       AiffBuilder().Ssnd(data16).Comm(2, 2000, 16, 44100).Build(), 0, 1,
       Plain(2, 1, 16, 44100, Slice(data16, 0, 4))},
      {"a wrong FORM size in the source",
       AiffBuilder().Comm(2, 2000, 16, 44100).Ssnd(data16).FormSize(12345).Build(), 10, 1000,
       expected16},
      {"SSND holding fewer frames than COMM, a range up to its end",
       AiffBuilder()
           .Comm(2, 2000, 16, 44100)
           .Ssnd(Slice(data16, 0, 500 * 4))
           .Chunk("APPL", data16)
           .Build(),
       100, 400, Plain(2, 400, 16, 44100, Slice(data16, 400, 1600))},
      {"AIFF-C with an 18-byte COMM", Plain(2, 2000, 16, 44100, data16, "AIFC"), 10, 1000,
       Plain(2, 1000, 16, 44100, Slice(data16, 40, 4000), "AIFC")},
      {"AIFF-C NONE named \"not compressed\"",
       AiffBuilder("AIFC")
           .Chunk("FVER", fver)
           .CommC(2, 2000, 16, 44100, "NONE", "not compressed")
           .Ssnd(data16)
           .Build(),
       10, 1000,
       AiffBuilder("AIFC")
           .CommC(2, 1000, 16, 44100, "NONE", "not compressed")
           .Ssnd(Slice(data16, 40, 4000))
           .Build()},
      {"AIFF-C NONE without a name",
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 2000, 16, 44100), Text("NONE")))
           .Ssnd(data16)
           .Build(),
       10, 1000,
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 1000, 16, 44100), Text("NONE")))
           .Ssnd(Slice(data16, 40, 4000))
           .Build()},
      {"AIFF-C fl32 named as sox names it",
       AiffBuilder("AIFC")
           .Chunk("FVER", fver)
           .CommC(2, 1000, 32, 44100, "fl32", "32-bit floating point")
           .Ssnd(data16)
           .Build(),
       100, 500,
       AiffBuilder("AIFC")
           .CommC(2, 500, 32, 44100, "fl32", "32-bit floating point")
           .Ssnd(Slice(data16, 800, 4000))
           .Build()},
      {"AIFF-C fl32 whose sample size says 16",
       AiffBuilder("AIFC").CommC(2, 1000, 16, 44100, "fl32").Ssnd(data16).Build(), 100, 500,
       AiffBuilder("AIFC").CommC(2, 500, 16, 44100, "fl32").Ssnd(Slice(data16, 800, 4000)).Build()},
      {"AIFF-C COMM of odd size",
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 2000, 16, 44100), odd_tail))
           .Ssnd(data16)
           .Build(),
       10, 1000,
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 1000, 16, 44100), odd_tail))
           .Ssnd(Slice(data16, 40, 4000))
           .Build()},
      {"AIFF-C COMM of 1024 bytes",
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 2000, 16, 44100), long_tail))
           .Ssnd(data16)
           .Build(),
       10, 1000,
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(aiffwriter::CommonData(2, 1000, 16, 44100), long_tail))
           .Ssnd(Slice(data16, 40, 4000))
           .Build()},
  });
  for (const LayoutCase& test : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (existing ? ", onto an existing file" : ""));
      const fs::path source = WriteFixture("source.aif", test.source);
      const fs::path copy = TempPath("copy.aif");
      fs::remove(copy);
      if (existing) aiffwriter::WriteFile(copy, OldDestination());
      FileWatch watch;
      EXPECT_EQ(Trim(source, copy, test.start, test.count), kNoError);
      EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), test.expected));
      EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), test.source)) << "source changed";
      EXPECT_EQ(FileWatch::Calls().creates, 2);
      watch.ExpectNothingLeft();
    }
  }
}

// Copies of up to 65536 frames take one read and one write; one frame more
// takes two of each, of 65536 × 6 and 6 bytes. The header reads are the same
// in all three, so the counts are compared with those of a one-frame copy.
TEST(Trim, ReadsAndWritesInPiecesOf65536Frames) {
  const Bytes source_bytes = LargeSource();
  const fs::path source = WriteFixture("large.aif", source_bytes);
  const fs::path copy = TempPath("copy.aif");
  // The SSND chunk comes last and its data has an even length.
  const std::size_t data_at = source_bytes.size() - (kPieceFrames + 4) * 6;

  fc::Counters one;
  {
    FileWatch watch;
    ASSERT_EQ(Trim(source, copy, 2, 1), kNoError);
    one = FileWatch::Calls();
  }
  struct PieceCase {
    uint32_t count;
    int64_t more_reads;
    int64_t writes;
  };
  // Writes: three heads, the pieces and the FORM size (6-byte frames need no pad).
  constexpr std::array<PieceCase, 3> kCases = {{
      {1, 0, 5},
      {kPieceFrames, 0, 5},
      {kPieceFrames + 1, 1, 6},
  }};
  for (const PieceCase& test : kCases) {
    SCOPED_TRACE("count " + std::to_string(test.count));
    FileWatch watch;
    ASSERT_EQ(Trim(source, copy, 2, test.count), kNoError);
    const fc::Counters calls = FileWatch::Calls();
    const int64_t data = int64_t{test.count} * 6;
    EXPECT_EQ(calls.seeks, one.seeks) << "one seek before the copy, one for the FORM size";
    EXPECT_EQ(calls.reads, one.reads + test.more_reads);
    EXPECT_EQ(calls.bytes_read, one.bytes_read - 6 + data);
    EXPECT_EQ(calls.writes, test.writes);
    EXPECT_EQ(calls.bytes_written, 12 + 26 + 16 + data + 4);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), Plain(2, test.count, 24, 48000,
                                                            Slice(source_bytes, data_at + 2 * 6,
                                                                  std::size_t{test.count} * 6))));
    watch.ExpectNothingLeft();
  }
}

// Frames wider than 256 bytes are copied in pieces of at most 16 MiB, so
// that the buffer never grows to gigabytes (65536 frames of 65532 bytes).
TEST(Trim, VeryWideFramesTakeSmallerPieces) {
  const uint32_t frame_bytes = 16383 * 4;
  const uint32_t count = 257;  // 256 frames fill 16 MiB
  const Bytes data = Ramp(std::size_t{count} * frame_bytes, 3);
  const Bytes source_bytes = Plain(16383, count, 32, 8000, data);
  const fs::path source = WriteFixture("wide.aif", source_bytes);
  const fs::path copy = TempPath("copy.aif");
  FileWatch watch;
  ASSERT_EQ(Trim(source, copy, 0, count), kNoError);
  // Writes: three heads, two pieces, the FORM size.
  EXPECT_EQ(FileWatch::Calls().writes, 6);
  EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), source_bytes));
  watch.ExpectNothingLeft();
}
// Each channel of frames [position, position + count) as imported by the
// plug-in (selector 25), as bits.
std::vector<std::vector<uint32_t>> ImportBits(const PluginSession& session, int64_t position,
                                              uint32_t count) {
  ChannelBuffers buffers(session.channels(), count);
  EXPECT_EQ(session.Import(position, count, buffers), kNoError);
  EXPECT_TRUE(buffers.guards_untouched());
  std::vector<std::vector<uint32_t>> bits(session.channels(), std::vector<uint32_t>(count));
  for (uint32_t c = 0; c < session.channels(); ++c) {
    for (uint32_t f = 0; f < count; ++f) bits[c][f] = buffers.bits(c, f);
  }
  return bits;
}

// The copy read back through the plug-in's own import gives, bit for bit, the
// source's frames of the range. The source stays open for import while it is
// trimmed, as in the host, and its reads are not disturbed by the trim.
TEST(Trim, CopyImportsAsTheSourceRange) {
  for (const RoundTripCase& test : RoundTripCases()) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    const fs::path copy = TempPath("copy.aif");
    PluginSession original(source);
    ASSERT_TRUE(original.described());
    ChannelBuffers first(original.channels(), 100);
    ASSERT_EQ(original.ImportSequential(100, first), kNoError);

    ASSERT_EQ(Trim(source, copy, test.start, test.count), kNoError);

    ChannelBuffers next(original.channels(), 100);
    ASSERT_EQ(original.ImportSequential(100, next), kNoError);
    const auto expected_next = ImportBits(original, 100, 100);
    for (uint32_t c = 0; c < original.channels(); ++c) {
      for (uint32_t f = 0; f < 100; ++f) ASSERT_EQ(next.bits(c, f), expected_next[c][f]);
    }

    PluginSession trimmed(copy);
    ASSERT_TRUE(trimmed.described()) << trimmed.info_result();
    EXPECT_EQ(trimmed.channels(), original.channels());
    EXPECT_EQ(trimmed.format(), original.format());
    EXPECT_EQ(trimmed.info().Get<uint32_t>(file_info_record::kSampleRate),
              original.info().Get<uint32_t>(file_info_record::kSampleRate));
    ASSERT_EQ(trimmed.frames(), test.count);
    EXPECT_EQ(ImportBits(trimmed, 0, test.count), ImportBits(original, test.start, test.count));
  }
}

}  // namespace
}  // namespace aiff_test
