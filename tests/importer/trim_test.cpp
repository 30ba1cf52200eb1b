// Selectors 43 (may this file be trimmed?) and 44 (write a trimmed copy),
// through xImportEntry with real files. The copy is compared byte for byte
// with one built independently by the test-side writer; failures are made to
// happen with the foundation stand-in's fault injection, and each shows what
// the destination holds afterwards. In every case the source stays as it was
// and no file object is left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;
namespace fc = foundation_control;
using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

// The trim's records (hostside's layouts) are exactly as long as their last
// field, so that a read past them shows under the sanitizers.
static_assert(trim_query_record::kSize == trim_query_record::kEnd);
static_assert(trim_source_record::kSize == trim_source_record::kEnd);
static_assert(trim_record::kSize == trim_record::kEnd);

// Where the copy's fields lie when the source's COMM chunk has 18 bytes.
constexpr std::size_t kCopyFormSize = 4;
constexpr std::size_t kCopyCommFrames = 22;
constexpr std::size_t kCopySsnd = 38;
constexpr std::size_t kCopyData = 54;

constexpr uint32_t kPieceFrames = 65536;

// `count` bytes in which neighbours differ and the pattern repeats only every
// 251 bytes, so that a copy from a wrong offset shows.
Bytes Ramp(std::size_t count, uint8_t seed = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t Big32(const Bytes& bytes, std::size_t offset) {
  return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
         uint32_t{bytes.at(offset + 2)} << 8 | uint32_t{bytes.at(offset + 3)};
}

// Byte equality that reports the sizes and the first differing offset rather
// than printing two files.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  auto at = [](const Bytes& bytes, std::size_t i) {
    return i < bytes.size() ? std::to_string(bytes[i]) : std::string("end");
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; first difference at "
         << first << ": " << at(actual, first) << " instead of " << at(expected, first);
}

// The foundation's calls from construction on, and a check that what it
// holds is back to what it was.
class FileWatch {
 public:
  FileWatch() : before_(CurrentHoldings()) { fc::ResetCallCounts(); }
  static fc::Counters Calls() { return fc::GetCounters(); }
  void ExpectNothingLeft() const { EXPECT_EQ(CurrentHoldings(), before_) << "left behind"; }

 private:
  Holdings before_;
};

// Selector 44 with records that hold the trim's fields and a pattern in every
// other byte; the plug-in writes into neither record.
int32_t Trim(const fs::path& source, const fs::path& destination, uint32_t start, uint32_t count) {
  const std::u16string source_units = source.u16string();
  const std::u16string destination_units = destination.u16string();
  static const uint8_t gate = 1;
  RecordBuffer source_record = MakeTrimSourceRecord(source_units.c_str(), Fill::kPattern);
  RecordBuffer trim_record =
      MakeTrimRecord(&gate, start, count, destination_units.c_str(), Fill::kPattern);
  const RecordBuffer source_before = source_record;
  const RecordBuffer trim_before = trim_record;
  const int32_t result =
      Plugin::Shared().Call(kSelectorTrimFile, source_record.param(), trim_record.param());
  EXPECT_TRUE(ChangedRanges(source_before, source_record).empty()) << "TrimSourceRecord written";
  EXPECT_TRUE(ChangedRanges(trim_before, trim_record).empty()) << "TrimRecord written";
  return result;
}

// What a destination that already exists holds before a trim: longer than any
// copy below that is compared with it, so that a leftover byte shows.
Bytes OldDestination() { return Bytes(300000, 0xEE); }

// A plain AIFF file: 18-byte COMM, SSND with offset 0.
Bytes Plain(int16_t channels, uint32_t frames, int16_t bits, double rate, const Bytes& data,
            const std::string& form = "AIFF") {
  return AiffBuilder(form).Comm(channels, frames, bits, rate).Ssnd(data).Build();
}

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

// A source of 24-bit stereo, with a chunk before COMM so that the header walks
// take more than one step, for ranges that need one or two pieces.
Bytes LargeSource() {
  return AiffBuilder()
      .Chunk("MARK", Ramp(6, 1))
      .Comm(2, kPieceFrames + 4, 24, 48000)
      .Ssnd(Ramp((kPieceFrames + 4) * 6, 2))
      .Build();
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

enum class Left { kUntouched, kAbsent, kBytes };

struct FaultCase {
  std::string name;
  std::function<void()> arm;
  int32_t result;
  Left left;
  Bytes destination;  // for Left::kBytes
};

// The first `count` bytes of `copy`, with the source's FORM size in bytes
// 4..7 when `source_size` (the fix-up at the end did not happen).
Bytes Prefix(const Bytes& copy, std::size_t count, const Bytes& source, bool source_size) {
  Bytes bytes = Slice(copy, 0, count);
  if (source_size && count >= 8)
    std::copy(source.begin() + 4, source.begin() + 8, bytes.begin() + 4);
  return bytes;
}

void RunFaultCase(const FaultCase& test, const Bytes& source_bytes, uint32_t start,
                  uint32_t count) {
  SCOPED_TRACE(test.name);
  const fs::path source = WriteFixture("source.aif", source_bytes);
  const fs::path copy = WriteFixture("copy.aif", OldDestination());
  FileWatch watch;
  {
    DisarmAtExit disarm;
    test.arm();
    EXPECT_EQ(Trim(source, copy, start, count), test.result);
  }
  switch (test.left) {
    case Left::kUntouched:
      EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), OldDestination()));
      break;
    case Left::kAbsent:
      EXPECT_FALSE(fs::exists(copy));
      break;
    case Left::kBytes:
      ASSERT_TRUE(fs::exists(copy));
      EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), test.destination));
      break;
  }
  EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), source_bytes)) << "source changed";
  watch.ExpectNothingLeft();
}

// Every failure of a foundation call a trim makes, at each place it can
// happen, with what the destination holds afterwards. The positions of the
// calls are counted in a clean run of the same trim: the last two reads and
// the last source seek belong to the copy loop, everything before them to the
// header; the writes are the three heads, the two pieces and the FORM size.
TEST(Trim, EveryFailedFileCallLeavesAKnownDestination) {
  const Bytes source_bytes = LargeSource();
  const uint32_t start = 2;
  const uint32_t count = kPieceFrames + 1;
  const std::size_t data_at = source_bytes.size() - (kPieceFrames + 4) * 6;
  const Bytes copy_bytes =
      Plain(2, count, 24, 48000, Slice(source_bytes, data_at + start * 6, count * 6));
  const std::size_t heads = 54;
  const std::size_t piece = std::size_t{kPieceFrames} * 6;

  fc::Counters clean;
  {
    const fs::path source = WriteFixture("source.aif", source_bytes);
    FileWatch watch;
    ASSERT_EQ(Trim(source, TempPath("clean.aif"), start, count), kNoError);
    clean = FileWatch::Calls();
    ASSERT_TRUE(SameBytes(aiffwriter::ReadFile(TempPath("clean.aif")), copy_bytes));
  }
  ASSERT_EQ(clean.writes, 6);
  const int64_t header_reads = clean.reads - 2;
  const int64_t header_seeks = clean.seeks - 2;
  ASSERT_GE(header_reads, 3) << "the FORM header and at least one step of each walk";

  auto fail = [](fc::FaultOp op, int64_t nth) {
    return [op, nth] { fc::ArmFailure(op, nth, -1); };
  };
  auto short_read = [](int64_t nth, uint32_t bytes) {
    return [nth, bytes] { fc::ArmShortRead(nth, bytes); };
  };
  const Bytes empty;
  std::vector<FaultCase> cases = {
      {"the source cannot be opened",
       fail(fc::FaultOp::kCreate, 1),
       kSourceOpenFailed,
       Left::kUntouched,
       {}},
      {"the destination cannot be created",
       fail(fc::FaultOp::kCreate, 2),
       kWriteFailed,
       Left::kAbsent,
       {}},
      {"the FORM header write", fail(fc::FaultOp::kWrite, 1), kWriteFailed, Left::kBytes, empty},
      {"the COMM write", fail(fc::FaultOp::kWrite, 2), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, 12, source_bytes, true)},
      {"the SSND head write", fail(fc::FaultOp::kWrite, 3), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, 38, source_bytes, true)},
      {"the seek before the copy", fail(fc::FaultOp::kSeek, clean.seeks - 1), kWriteFailed,
       Left::kBytes, Prefix(copy_bytes, heads, source_bytes, false)},
      {"the first piece's read", fail(fc::FaultOp::kRead, clean.reads - 1), kWriteFailed,
       Left::kBytes, Prefix(copy_bytes, heads, source_bytes, false)},
      {"the second piece's read", fail(fc::FaultOp::kRead, clean.reads), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, heads + piece, source_bytes, false)},
      {"the first piece's write", fail(fc::FaultOp::kWrite, 4), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, heads, source_bytes, false)},
      {"the second piece's write", fail(fc::FaultOp::kWrite, 5), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, heads + piece, source_bytes, false)},
      {"a first piece one byte short: whole frames only",
       short_read(clean.reads - 1, static_cast<uint32_t>(piece - 1)), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, heads + piece - 6, source_bytes, false)},
      {"a second piece of less than a frame", short_read(clean.reads, 5), kWriteFailed,
       Left::kBytes, Prefix(copy_bytes, heads + piece, source_bytes, false)},
      {"the seek to the FORM size", fail(fc::FaultOp::kSeek, clean.seeks), kWriteFailed,
       Left::kBytes, Prefix(copy_bytes, copy_bytes.size(), source_bytes, true)},
      {"the FORM size write", fail(fc::FaultOp::kWrite, 6), kWriteFailed, Left::kBytes,
       Prefix(copy_bytes, copy_bytes.size(), source_bytes, true)},
  };
  // Every header read and seek, failed and cut short: the header is never
  // decoded from bytes that did not arrive, and nothing is written.
  for (int64_t nth = 1; nth <= header_reads; ++nth) {
    const std::string read = "header read " + std::to_string(nth);
    cases.push_back(
        {read + " fails", fail(fc::FaultOp::kRead, nth), kHeaderReadFailed, Left::kBytes, empty});
    cases.push_back(
        {read + " delivers nothing", short_read(nth, 0), kHeaderReadFailed, Left::kBytes, empty});
    cases.push_back(
        {read + " delivers 11 bytes", short_read(nth, 11), kHeaderReadFailed, Left::kBytes, empty});
  }
  for (int64_t nth = 1; nth <= header_seeks; ++nth) {
    cases.push_back({"header seek " + std::to_string(nth) + " fails", fail(fc::FaultOp::kSeek, nth),
                     kHeaderReadFailed, Left::kBytes, empty});
  }
  for (const FaultCase& test : cases) RunFaultCase(test, source_bytes, start, count);
}

// Odd sound data ends with a pad byte, which the FORM size counts: a copy
// whose pad byte could not be written is a failed copy, with the full
// planned FORM size like any copy that ended early.
TEST(Trim, AFailedPadByteFailsTheCopy) {
  const Bytes source_bytes = Plain(1, 3, 8, 8000, Ramp(3, 5));
  const Bytes copy_bytes = Plain(1, 3, 8, 8000, Ramp(3, 5));
  ASSERT_EQ(copy_bytes.size(), 58u);
  // Writes: FORM header, COMM, SSND head, the data, the pad byte, the size.
  const FaultCase test{"the pad byte write", [] { fc::ArmFailure(fc::FaultOp::kWrite, 5, -1); },
                       kWriteFailed, Left::kBytes, Slice(copy_bytes, 0, 57)};
  RunFaultCase(test, source_bytes, 0, 3);
}

// Cut files, whose SSND chunk claims the sample bytes that the COMM chunk
// promises but whose end came early, and a read that comes up short in the
// middle of a frame: the copy keeps the whole frames that arrived, a pad byte
// when they are an odd number of bytes, and the FORM size of the copy that was
// planned, and the trim reports the failure.
TEST(Trim, ShortSourceDataFailsAfterTheWholeFramesThatArrived) {
  struct ShortCase {
    const char* name;
    Bytes source;
    uint32_t start;
    uint32_t count;
    int64_t short_read_bytes;  // cut the copy loop's read to this; -1: no cut
    Bytes destination;
  };
  // A file that ends after `data`, though its SSND chunk and its COMM chunk
  // promise `frames` frames of `frame_bytes`.
  auto cut_file = [](int16_t channels, uint32_t frames, int16_t bits, uint32_t frame_bytes,
                     const Bytes& data) {
    return AiffBuilder()
        .Comm(channels, frames, bits, 44100)
        .Chunk("SSND", Join(Bytes(8, 0), data), 8 + frames * frame_bytes, false)
        .Build();
  };
  // The planned heads of a copy of `count` frames of `frame_bytes`, then the
  // `kept` data bytes that arrived and a pad byte when they are odd.
  auto kept = [](int16_t channels, uint32_t count, int16_t bits, std::size_t frame_bytes,
                 const Bytes& data) {
    const Bytes full = Plain(channels, count, bits, 44100, Bytes(count * frame_bytes, 0));
    Bytes bytes = Join(Slice(full, 0, 54), data);
    if (data.size() % 2 != 0) bytes.push_back(0);
    return bytes;
  };
  const Bytes mono8 = Ramp(501, 3);
  const Bytes stereo16 = Ramp(500 * 4 + 3, 4);
  const Bytes mono24 = Ramp(300, 5);
  const auto cases = std::to_array<ShortCase>({
      {"8-bit mono cut after 501 of 1000 frames", cut_file(1, 1000, 8, 1, mono8), 400, 200, -1,
       kept(1, 200, 8, 1, Slice(mono8, 400, 101))},
      {"16-bit stereo cut 3 bytes into a frame", cut_file(2, 1000, 16, 4, stereo16), 490, 20, -1,
       kept(2, 20, 16, 4, Slice(stereo16, 490 * 4, 40))},
      {"24-bit mono: a read delivers 3 frames and a byte", Plain(1, 100, 24, 44100, mono24), 10, 50,
       10, kept(1, 50, 24, 3, Slice(mono24, 30, 9))},
  });
  for (const ShortCase& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    fc::Counters clean{};
    if (test.short_read_bytes >= 0) {
      FileWatch watch;
      ASSERT_EQ(Trim(source, TempPath("clean.aif"), test.start, test.count), kNoError);
      clean = FileWatch::Calls();
    }
    const int64_t nth = clean.reads;
    const auto bytes = static_cast<uint32_t>(test.short_read_bytes);
    RunFaultCase({"",
                  [&] {
                    if (nth > 0) fc::ArmShortRead(nth, bytes);
                  },
                  kWriteFailed, Left::kBytes, test.destination},
                 test.source, test.start, test.count);
  }
}

// Sources the trim refuses before it writes a byte: the destination has been
// replaced by an empty file. A header it cannot read or cannot cut at frame
// boundaries by size gives 29; a range the source's frames do not hold, or a
// copy too large for 32-bit chunk sizes, gives 22. The rows sit on the limits:
// COMM sizes just outside 18..1024, frames of 65536 bytes, a range one frame
// past the end of the COMM frames or of the SSND data (whose pad byte or next
// chunk must not pass for a frame), a start + count that wraps in 32 bits, and
// FORM sizes one byte over 2^32 - 1 (once through the pad byte).
TEST(Trim, RefusedSourcesLeaveAnEmptyDestination) {
  struct RefusalCase {
    const char* name;
    Bytes source;
    uint32_t start;
    uint32_t count;
    int32_t result;
  };
  const Bytes data = Ramp(400, 1);
  const Bytes comm = aiffwriter::CommonData(2, 100, 16, 44100);
  const auto cases = std::to_array<RefusalCase>({
      {"8 bytes: no form type", {'F', 'O', 'R', 'M', 0, 0, 0, 4}, 0, 1, kHeaderReadFailed},
      {"form type WAVE", Plain(2, 100, 16, 44100, data, "WAVE"), 0, 1, kHeaderReadFailed},
      {"form type aiff in lower case", Plain(2, 100, 16, 44100, data, "aiff"), 0, 1,
       kHeaderReadFailed},
      {"no SSND", AiffBuilder().Comm(2, 100, 16, 44100).Build(), 0, 1, kHeaderReadFailed},
      {"an SSND head cut by the end of the file",
       AiffBuilder().Comm(2, 100, 16, 44100).Raw({'S', 'S', 'N', 'D', 0, 0, 1, 0, 0, 0}).Build(), 0,
       1, kHeaderReadFailed},
      {"no COMM", AiffBuilder().Ssnd(data).Build(), 0, 1, kHeaderReadFailed},
      {"COMM in lower case", AiffBuilder().Chunk("comm", comm).Ssnd(data).Build(), 0, 1,
       kHeaderReadFailed},
      {"a COMM chunk cut by the end of the file",
       AiffBuilder()
           .Ssnd(data)
           .Raw(Join({'C', 'O', 'M', 'M', 0, 0, 0, 18}, Slice(comm, 0, 12)))
           .Build(),
       0, 1, kHeaderReadFailed},
      {"COMM of 17 bytes", AiffBuilder().Chunk("COMM", Slice(comm, 0, 17)).Ssnd(data).Build(), 0, 1,
       kHeaderReadFailed},
      {"COMM of 1025 bytes",
       AiffBuilder("AIFC")
           .Chunk("COMM", Join(Join(comm, Text("NONE")), Ramp(1003)))
           .Ssnd(data)
           .Build(),
       0, 1, kHeaderReadFailed},
      {"no channels", Plain(0, 100, 16, 44100, data), 0, 1, kHeaderReadFailed},
      {"-1 channels", Plain(-1, 100, 16, 44100, data), 0, 1, kHeaderReadFailed},
      {"sample size 0", Plain(2, 100, 0, 44100, data), 0, 1, kHeaderReadFailed},
      {"sample size -8", Plain(2, 100, -8, 44100, data), 0, 1, kHeaderReadFailed},
      {"frames of 65536 bytes", Plain(16384, 100, 32, 44100, data), 0, 1, kHeaderReadFailed},
      {"AIFF-C ulaw",
       AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "ulaw", "uLaw 2:1").Ssnd(data).Build(), 0, 1,
       kHeaderReadFailed},
      {"AIFF-C sowt", AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "sowt").Ssnd(data).Build(), 0, 1,
       kHeaderReadFailed},
      {"AIFF-C none in lower case",
       AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "none").Ssnd(data).Build(), 0, 1,
       kHeaderReadFailed},
      {"one frame past the end", Plain(2, 100, 16, 44100, data), 0, 101, kWriteFailed},
      {"starting at the end", Plain(2, 100, 16, 44100, data), 100, 1, kWriteFailed},
      {"ending one frame late", Plain(2, 100, 16, 44100, data), 99, 2, kWriteFailed},
      {"start + count wrapping to 0 in 32 bits", Plain(2, 100, 16, 44100, data), 0xFFFFFFFF, 1,
       kWriteFailed},
      {"count 2^32 - 1", Plain(2, 100, 16, 44100, data), 1, 0xFFFFFFFF, kWriteFailed},
      {"SSND holds 500 of 1000 frames and ends the file", Plain(2, 1000, 16, 44100, Ramp(2000, 2)),
       400, 101, kWriteFailed},
      {"SSND holds 500 of 1000 frames, another chunk follows",
       AiffBuilder()
           .Comm(2, 1000, 16, 44100)
           .Ssnd(Ramp(2000, 2))
           .Chunk("APPL", Ramp(4000, 3))
           .Build(),
       400, 101, kWriteFailed},
      {"SSND ends 3 bytes into a frame", Plain(2, 1000, 16, 44100, Ramp(2003, 2)), 490, 11,
       kWriteFailed},
      {"a FORM size of 2^32", Plain(2, 0xFFFFFFFF, 16, 44100, data), 0, 0x3FFFFFF5, kWriteFailed},
      {"a FORM size of 2^32 through the pad byte", Plain(1, 0xFFFFFFFF, 8, 44100, data), 0,
       0xFFFFFFD1, kWriteFailed},
  });
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    const fs::path copy = WriteFixture("copy.aif", OldDestination());
    FileWatch watch;
    EXPECT_EQ(Trim(source, copy, test.start, test.count), test.result);
    EXPECT_EQ(FileWatch::Calls().writes, 0);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), 0u);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), test.source)) << "source changed";
    watch.ExpectNothingLeft();
  }
}

// A trim onto its own source is refused before anything is deleted or
// created; on Windows the same file also answers to other capitals and
// slashes, and any other name of it is kept safe by the share mode the source
// is opened with. A missing source gives 31 and leaves an existing destination as it
// was.
TEST(Trim, RefusesItsOwnSourceAndAMissingOne) {
  const Bytes source_bytes = Plain(2, 100, 16, 44100, Ramp(400, 1));
  const fs::path source = WriteFixture("Source.aif", source_bytes);
  std::vector<fs::path> same = {source};
#if defined(_WIN32)
  std::wstring text = source.wstring();
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c == L'\\') c = L'/';
  }
  same.push_back(fs::path(text));
#endif
  for (const fs::path& destination : same) {
    SCOPED_TRACE(destination.string());
    FileWatch watch;
    EXPECT_EQ(Trim(source, destination, 0, 10), kWriteFailed);
    EXPECT_EQ(FileWatch::Calls().creates, 1) << "only the source is opened";
    EXPECT_EQ(FileWatch::Calls().deletes, 0);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), source_bytes)) << "source changed";
    watch.ExpectNothingLeft();
  }
  // A path that names the source through another text ("dir/./name") is not
  // caught by the text: the deletion and the creation then fail on the
  // source's share mode, which lets others read it only.
  {
    const fs::path alias = source.parent_path() / "." / source.filename();
    FileWatch watch;
    EXPECT_EQ(Trim(source, alias, 0, 10), kWriteFailed);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), source_bytes)) << "source changed";
    watch.ExpectNothingLeft();
  }

  const fs::path copy = WriteFixture("copy.aif", OldDestination());
  FileWatch watch;
  EXPECT_EQ(Trim(TempPath("missing.aif"), copy, 0, 10), kSourceOpenFailed);
  EXPECT_EQ(FileWatch::Calls().creates, 1);
  EXPECT_EQ(FileWatch::Calls().deletes, 0);
  EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), OldDestination()));
  watch.ExpectNothingLeft();
}

// The trim query looks only at whether it is handed a context.
TEST(Trim, QueryAnswersWhetherThereIsAContext) {
  const Plugin& plugin = Plugin::Shared();
  EXPECT_EQ(plugin.Call(kSelectorQueryTrim, 0, 0), kCannotTrim);

  RecordBuffer query = MakeTrimQueryRecord(nullptr, Fill::kPattern);
  EXPECT_EQ(plugin.Call(kSelectorQueryTrim, query.param(), 0), kCannotTrim);

  const fs::path path = WriteFixture("open.aif", Plain(2, 100, 16, 44100, Ramp(400)));
  PluginSession session(path);
  ASSERT_TRUE(session.described());
  query.Put<void*>(trim_query_record::kPrivateData, session.context());
  const RecordBuffer before = query;
  EXPECT_EQ(plugin.Call(kSelectorQueryTrim, query.param(), 0), kNoError);
  EXPECT_TRUE(ChangedRanges(before, query).empty());
}

// Records that say not to trim, or name no file: nothing is opened, deleted or
// created unless a path is there to be opened.
TEST(Trim, NullRecordsAndPaths) {
  const Plugin& plugin = Plugin::Shared();
  const Bytes source_bytes = Plain(2, 100, 16, 44100, Ramp(400, 1));
  const fs::path source = WriteFixture("source.aif", source_bytes);
  const fs::path copy = WriteFixture("copy.aif", OldDestination());
  const std::u16string source_units = source.u16string();
  const std::u16string copy_units = copy.u16string();
  static const uint8_t gate = 1;

  RecordBuffer source_record = MakeTrimSourceRecord(source_units.c_str());
  auto trim_record = [&](const void* gate_field, const char16_t* destination) {
    return MakeTrimRecord(gate_field, 0, 10, destination);
  };

  struct NullCase {
    const char* name;
    intptr_t param1;
    RecordBuffer trim;
    bool null_trim;
    int32_t result;
    int64_t creates;
  };
  RecordBuffer no_source_path = MakeTrimSourceRecord(nullptr);
  const auto cases = std::to_array<NullCase>({
      {"no TrimRecord", source_record.param(), RecordBuffer(0), true, kNoError, 0},
      {"a null first field", source_record.param(), trim_record(nullptr, copy_units.c_str()), false,
       kNoError, 0},
      {"no TrimSourceRecord", 0, trim_record(&gate, copy_units.c_str()), false, kSourceOpenFailed,
       0},
      {"a null source path", no_source_path.param(), trim_record(&gate, copy_units.c_str()), false,
       kSourceOpenFailed, 1},
  });
  for (NullCase test : cases) {
    SCOPED_TRACE(test.name);
    FileWatch watch;
    const intptr_t param2 = test.null_trim ? 0 : test.trim.param();
    EXPECT_EQ(plugin.Call(kSelectorTrimFile, test.param1, param2), test.result);
    EXPECT_EQ(FileWatch::Calls().creates, test.creates);
    EXPECT_EQ(FileWatch::Calls().deletes, 0);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), OldDestination()));
    watch.ExpectNothingLeft();
  }

  // A null destination path names no file that can be created.
  FileWatch watch;
  RecordBuffer no_destination = trim_record(&gate, nullptr);
  EXPECT_EQ(plugin.Call(kSelectorTrimFile, source_record.param(), no_destination.param()),
            kWriteFailed);
  EXPECT_EQ(FileWatch::Calls().writes, 0);
  EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(source), source_bytes));
  watch.ExpectNothingLeft();
}

struct RoundTripCase {
  const char* name;
  Bytes source;
  uint32_t start;
  uint32_t count;
};

// Big-endian float samples of a ramp through [-1, 1), with a few values
// outside it as fl32 files may hold.
Bytes FloatData(std::size_t samples) {
  std::vector<float> values(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    values[i] = static_cast<float>(static_cast<double>(i % 2001) / 1000.0 - 1.0);
  }
  if (samples > 3) values[3] = 1.5f;
  return aiffwriter::EncodeFloat32Big(values);
}

// Copies of each sample format, ranges that cross the plug-in's read blocks
// and the trim's 65536-frame pieces.
std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"8-bit mono, odd length", aiffwriter::MakePcmFile(1, 20001, 8, 8000), 3, 19997},
      {"12-bit mono", aiffwriter::MakePcmFile(1, 10000, 12, 22050), 111, 5000},
      {"16-bit stereo", aiffwriter::MakePcmFile(2, 30000, 16, 44100), 10, 20000},
      {"24-bit stereo, two pieces", aiffwriter::MakePcmFile(2, 70000, 24, 48000), 1234, 65537},
      {"32-bit, 3 channels", aiffwriter::MakePcmFile(3, 9000, 32, 96000), 4000, 4999},
      {"AIFF-C NONE, 16-bit stereo", aiffwriter::MakePcmFile(2, 30000, 16, 44100, true), 500,
       12345},
      {"AIFF-C NONE named, 24-bit mono",
       AiffBuilder("AIFC")
           .CommC(1, 20000, 24, 44100, "NONE", "not compressed")
           .Ssnd(Slice(aiffwriter::MakePcmFile(1, 20000, 24, 44100), 54, 60000))
           .Build(),
       7, 15000},
      {"AIFF-C fl32 stereo",
       AiffBuilder("AIFC")
           .CommC(2, 20000, 32, 44100, "fl32", "32-bit floating point")
           .Ssnd(FloatData(40000))
           .Build(),
       3, 12000},
  };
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

#if !defined(_WIN32)
// Runs a shell command; true when it exits with 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
#endif

// sox and libsndfile read the copy: sox decodes it to the same samples as the
// matching slice of the source, and both report the range's frame count.
TEST(Trim, PeersReadTheCopy) {
#if defined(_WIN32)
  GTEST_SKIP() << "sox and sndfile-info are Linux programs; not run under Wine";
#else
  if (!Shell("command -v sox >/dev/null 2>&1") || !Shell("command -v soxi >/dev/null 2>&1")) {
    GTEST_SKIP() << "sox is not installed (apt-get install sox)";
  }
  const bool have_sndfile = Shell("command -v sndfile-info >/dev/null 2>&1");
  for (const RoundTripCase& test : RoundTripCases()) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, test.start, test.count), kNoError);

    const fs::path length = TempPath("length.txt");
    ASSERT_TRUE(Shell("soxi -s " + Quoted(copy) + " > " + Quoted(length) + " 2>&1"))
        << ReadText(length);
    EXPECT_EQ(ReadText(length), std::to_string(test.count) + "\n");

    const fs::path copy_raw = TempPath("copy.s32");
    const fs::path slice_raw = TempPath("slice.s32");
    ASSERT_TRUE(Shell("sox -D " + Quoted(copy) + " -t s32 " + Quoted(copy_raw)));
    ASSERT_TRUE(Shell("sox -D " + Quoted(source) + " -t s32 " + Quoted(slice_raw) + " trim " +
                      std::to_string(test.start) + "s " + std::to_string(test.count) + "s"));
    const Bytes decoded = aiffwriter::ReadFile(copy_raw);
    const Bytes copy_bytes = aiffwriter::ReadFile(copy);
    const std::size_t channels = std::size_t{copy_bytes.at(20)} << 8 | copy_bytes.at(21);
    EXPECT_EQ(decoded.size(), std::size_t{test.count} * 4 * channels);
    EXPECT_TRUE(SameBytes(decoded, aiffwriter::ReadFile(slice_raw)));

    if (!have_sndfile) continue;
    const fs::path info = TempPath("info.txt");
    ASSERT_TRUE(Shell("sndfile-info " + Quoted(copy) + " > " + Quoted(info) + " 2>&1"));
    const std::string text = ReadText(info);
    EXPECT_NE(text.find("Frames      : " + std::to_string(test.count) + "\n"), std::string::npos)
        << text;
  }
  if (!have_sndfile)
    GTEST_SKIP() << "sndfile-info is not installed (apt-get install sndfile-programs)";
#endif
}

}  // namespace
}  // namespace aiff_test
