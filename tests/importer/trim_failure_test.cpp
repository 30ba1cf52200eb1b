// Selectors 43 and 44 when they fail or refuse: every failed foundation call
// a trim makes (from the stand-in's fault injection) and what the destination
// holds afterwards, sources the trim refuses, a copy onto its own source, a
// missing source, the query with and without a context, and null records and
// paths. In every case the source stays as it was and nothing the foundation
// handed out is left behind.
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

// The header reads that only some sources need: the rest of a COMM chunk
// longer than its first 32 bytes (AIFF-C with a compression name), and the
// last byte of an SSND chunk whose size the range runs past (is the size one
// that can be right?). Like every other header read, each that fails refuses
// the source with 29 and writes nothing.
TEST(Trim, EveryFailedHeaderReadOfLongerHeaders) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t count;
    int32_t clean_result;
  };
  const Bytes data = Ramp(400, 1);
  const auto cases = std::to_array<Case>({
      {"AIFF-C with a compression name",
       AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "NONE", "not compressed").Ssnd(data).Build(),
       10, kNoError},
      {"a range past an SSND size of 50 frames, then 50 more frames",
       AiffBuilder()
           .Comm(2, 100, 16, 44100)
           .Chunk("SSND", Join(Bytes(8, 0), data), 8 + 200)
           .Build(),
       100, kWriteFailed},
  });
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fc::Counters clean;
    {
      const fs::path source = WriteFixture("source.aif", test.source);
      FileWatch watch;
      ASSERT_EQ(Trim(source, TempPath("clean.aif"), 0, test.count), test.clean_result);
      clean = FileWatch::Calls();
    }
    // A copy reads once more, for its frames.
    const int64_t header_reads = clean.reads - (test.clean_result == kNoError ? 1 : 0);
    for (int64_t nth = 1; nth <= header_reads; ++nth) {
      RunFaultCase({"header read " + std::to_string(nth) + " fails",
                    [nth] { fc::ArmFailure(fc::FaultOp::kRead, nth, -1); },
                    kHeaderReadFailed,
                    Left::kBytes,
                    {}},
                   test.source, 0, test.count);
    }
  }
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
      {"an AIFF-C COMM chunk with a compression name cut by the end of the file",
       AiffBuilder("AIFC")
           .Ssnd(data)
           .Raw(
               Slice(AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "NONE", "not compressed").Build(),
                     12, 40))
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

}  // namespace
}  // namespace aiff_test
