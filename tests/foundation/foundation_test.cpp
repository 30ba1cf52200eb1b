// Tests of the foundation stand-in: its file object, strings, localizer,
// allocators, module reference and fault injection. The plug-in's own tests
// rely on each of these behaving as a host's foundation would.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "holm/feature.h"
#include "mirvane/localizer.h"
#include "mirvane/small_block_allocator.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "tarn/file.h"
#include "tarn/module.h"
#include "tarn/string.h"

namespace {

namespace fs = std::filesystem;
using foundation_control::FaultOp;
using foundation_control::GetCounters;
using mirvane::config::Localizer;
using Tarn::UString;

UString U(std::u16string_view text) { return UString(text.begin(), text.end()); }

UString PathOf(const fs::path& path) { return U(path.u16string()); }

void WriteBytes(const fs::path& path, std::string_view bytes) {
  aiffwriter::WriteFile(path, aiffwriter::Bytes(bytes.begin(), bytes.end()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t OpenForReading(Tarn::File& file, const UString& path) {
  return file.Create(path, Tarn::kFileAccessRead, Tarn::kFileShareRead, Tarn::kFileOpenExisting,
                     Tarn::kFileAttributeNormal, false);
}

int32_t CreateForWriting(Tarn::File& file, const UString& path) {
  return file.Create(path, Tarn::kFileAccessWrite, Tarn::kFileShareNone, Tarn::kFileCreateAlways,
                     Tarn::kFileAttributeNormal, false);
}

// Reads `count` bytes at the position; "!" followed by the result on failure.
std::string ReadText(Tarn::File& file, uint32_t count) {
  std::string buffer(count, '\0');
  uint32_t count_read = 0;
  const int32_t result = file.Read(buffer.data(), count, count_read);
  if (result < 0) return "!" + std::to_string(result);
  buffer.resize(count_read);
  return buffer;
}

// Each test gets an empty folder of its own, starts with no armed faults and
// zero call counts, and leaves no fault armed.
class FoundationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation_control::DisarmFaults();
    foundation_control::ResetCallCounts();
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("foundation_test_" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    foundation_control::DisarmFaults();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A file of "0123456789", the positions of whose bytes are their digits.
  fs::path DigitsFile() {
    const fs::path path = dir_ / "digits.bin";
    WriteBytes(path, "0123456789");
    return path;
  }

  fs::path dir_;
};

TEST_F(FoundationFileTest, ReadAtEndGivesShortCountThenZero) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);

  ASSERT_EQ(file.SetFilePointer(6, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 8), "6789");
  EXPECT_EQ(ReadText(file, 8), "");
  ASSERT_EQ(file.SetFilePointer(100, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 8), "");
  ASSERT_EQ(file.SetFilePointer(0, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 10), "0123456789");

  const foundation_control::Counters counters = GetCounters();
  EXPECT_EQ(counters.seeks, 3);
  EXPECT_EQ(counters.reads, 4);
  EXPECT_EQ(counters.bytes_read, 14);
}

TEST_F(FoundationFileTest, FailedCreateLeavesObjectClosedAndCloseHarmless) {
  const foundation_control::Counters before = GetCounters();
  {
    Tarn::File file;
    EXPECT_EQ(GetCounters().file_objects_alive, before.file_objects_alive + 1);
    EXPECT_LT(OpenForReading(file, PathOf(dir_ / "missing.aif")), 0);
    EXPECT_EQ(GetCounters().files_open, before.files_open);

    char byte = 'x';
    uint32_t count = 99;
    EXPECT_LT(file.Read(&byte, 1, count), 0);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_LT(file.Write(&byte, 1, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_LT(file.SetFilePointer(0, Tarn::kFilePointerBegin), 0);
    file.Close();
    file.Close();

    Tarn::File never_opened;
    never_opened.Close();
  }
  const foundation_control::Counters after = GetCounters();
  EXPECT_EQ(after.file_objects_alive, before.file_objects_alive);
  EXPECT_EQ(after.files_open, before.files_open);
  EXPECT_EQ(after.creates, 1);
  EXPECT_EQ(after.closes, 3);
  EXPECT_FALSE(fs::exists(dir_ / "missing.aif"));
}

// Beyond the two combinations that the plug-in uses, read+write opens work;
// values that have no meaning here, a file created for reading only, and a
// path that would be cut at a NUL are refused without touching the disk.
TEST_F(FoundationFileTest, CreateRefusesUnsupportedArguments) {
  struct Case {
    const char* name;
    uint32_t access;
    uint32_t share;
    uint32_t disposition;
    uint32_t attributes;
  };
  constexpr std::array<Case, 6> kCases = {{
      {"no access", 0, 1, 8, 1},
      {"unknown access bit", 5, 1, 8, 1},
      {"unknown share mode", 1, 4, 8, 1},
      {"unknown disposition", 1, 1, 3, 1},
      {"create for reading only", 1, 1, 2, 1},
      {"unknown attributes", 1, 1, 8, 0x80},
  }};
  const fs::path digits = DigitsFile();
  const foundation_control::Counters before = GetCounters();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tarn::File file;
    EXPECT_LT(file.Create(PathOf(digits), static_cast<Tarn::FileAccessFlags>(c.access),
                          static_cast<Tarn::FileShareModeFlags>(c.share),
                          static_cast<Tarn::FileCreateDispositionFlags>(c.disposition),
                          static_cast<Tarn::FileAttributesFlags>(c.attributes), false),
              0);
    EXPECT_EQ(GetCounters().files_open, before.files_open);
  }
  EXPECT_EQ(ReadBytes(digits), "0123456789");

  Tarn::File file;
  UString with_nul = PathOf(dir_ / "a");
  with_nul.push_back(u'\0');
  with_nul += u"b";
  EXPECT_LT(CreateForWriting(file, with_nul), 0);
  EXPECT_FALSE(fs::exists(dir_ / "a"));

  ASSERT_EQ(file.Create(PathOf(digits), static_cast<Tarn::FileAccessFlags>(3), Tarn::kFileShareNone,
                        Tarn::kFileOpenExisting, Tarn::kFileAttributeNormal, false),
            0);
  uint32_t count = 0;
  ASSERT_EQ(file.Write("AB", 2, count), 0);
  ASSERT_EQ(file.SetFilePointer(0, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 4), "AB23");
}

TEST_F(FoundationFileTest, SeekTakesOnlyAbsoluteNonNegativeOffsets) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  ASSERT_EQ(file.SetFilePointer(2, Tarn::kFilePointerBegin), 0);
  EXPECT_LT(file.SetFilePointer(-1, Tarn::kFilePointerBegin), 0);
  EXPECT_LT(file.SetFilePointer(0, static_cast<Tarn::FilePointerMoveMethod>(1)), 0);
  EXPECT_LT(file.SetFilePointer(0, static_cast<Tarn::FilePointerMoveMethod>(2)), 0);
  EXPECT_EQ(ReadText(file, 1), "2");  // the refused seeks did not move it
}

TEST_F(FoundationFileTest, AccessModeLimitsReadsAndWrites) {
  const fs::path digits = DigitsFile();
  Tarn::File reader;
  ASSERT_EQ(OpenForReading(reader, PathOf(digits)), 0);
  uint32_t count = 99;
  EXPECT_LT(reader.Write("AB", 2, count), 0);
  EXPECT_EQ(count, 0u);
  reader.Close();
  EXPECT_EQ(ReadBytes(digits), "0123456789");

  Tarn::File writer;
  ASSERT_EQ(CreateForWriting(writer, PathOf(dir_ / "out.bin")), 0);
  EXPECT_EQ(ReadText(writer, 1).substr(0, 1), "!");
}

TEST_F(FoundationFileTest, DeleteRemovesFileAndFailsWhenNoneThere) {
  const fs::path digits = DigitsFile();
  EXPECT_EQ(Tarn::File::Delete(PathOf(digits)), 0);
  EXPECT_FALSE(fs::exists(digits));
  EXPECT_LT(Tarn::File::Delete(PathOf(digits)), 0);
  EXPECT_LT(Tarn::File::Delete(PathOf(dir_ / "never" / "there.aif")), 0);
  EXPECT_EQ(GetCounters().deletes, 3);
}

// Share modes hold on every platform: a file open for reading with others
// allowed to read only can be read again, but neither deleted nor created
// over, through any name of it; once closed, both work.
TEST_F(FoundationFileTest, ShareModesGuardOpenFiles) {
  const fs::path digits = DigitsFile();
  const fs::path alias = dir_ / "." / digits.filename();
  Tarn::File reader;
  ASSERT_EQ(OpenForReading(reader, PathOf(digits)), 0);

  Tarn::File second_reader;
  EXPECT_EQ(OpenForReading(second_reader, PathOf(alias)), 0);
  second_reader.Close();
  EXPECT_LT(Tarn::File::Delete(PathOf(alias)), 0);
  Tarn::File writer;
  EXPECT_LT(CreateForWriting(writer, PathOf(alias)), 0);
  EXPECT_EQ(ReadBytes(digits), "0123456789");

  reader.Close();
  EXPECT_EQ(CreateForWriting(writer, PathOf(alias)), 0);
  // A file open for writing with no sharing can be opened by nobody else.
  EXPECT_LT(OpenForReading(second_reader, PathOf(digits)), 0);
  writer.Close();
  EXPECT_EQ(Tarn::File::Delete(PathOf(digits)), 0);
}

TEST_F(FoundationFileTest, CreateAlwaysReplacesExistingFile) {
  const fs::path path = dir_ / "copy.aif";
  WriteBytes(path, "an old file, longer than the new one");
  Tarn::File file;
  ASSERT_EQ(CreateForWriting(file, PathOf(path)), 0);
  EXPECT_EQ(fs::file_size(path), 0u);

  uint32_t count = 0;
  ASSERT_EQ(file.Write("new", 3, count), 0);
  EXPECT_EQ(count, 3u);
  file.Close();
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_EQ(GetCounters().bytes_written, 3);
}

TEST_F(FoundationFileTest, WriteOverwritesAndExtends) {
  const fs::path path = dir_ / "copy.aif";
  Tarn::File file;
  ASSERT_EQ(CreateForWriting(file, PathOf(path)), 0);
  uint32_t count = 0;
  ASSERT_EQ(file.Write("abcdef", 6, count), 0);
  ASSERT_EQ(file.SetFilePointer(2, Tarn::kFilePointerBegin), 0);
  ASSERT_EQ(file.Write("XY", 2, count), 0);
  ASSERT_EQ(file.SetFilePointer(8, Tarn::kFilePointerBegin), 0);
  ASSERT_EQ(file.Write("Z", 1, count), 0);
  ASSERT_EQ(file.Write("", 0, count), 0);
  EXPECT_EQ(count, 0u);
  file.Close();
  EXPECT_EQ(ReadBytes(path), std::string("abXYef\0\0Z", 9));
}

TEST_F(FoundationFileTest, CreateOnOpenObjectClosesPreviousFile) {
  const fs::path first = DigitsFile();
  const fs::path second = dir_ / "second.bin";
  WriteBytes(second, "second");
  const int64_t open_before = GetCounters().files_open;
  {
    Tarn::File file;
    ASSERT_EQ(OpenForReading(file, PathOf(first)), 0);
    ASSERT_EQ(OpenForReading(file, PathOf(second)), 0);
    EXPECT_EQ(GetCounters().files_open, open_before + 1);
    EXPECT_EQ(ReadText(file, 6), "second");
    // Windows refuses to delete a file that is still open.
    EXPECT_EQ(Tarn::File::Delete(PathOf(first)), 0);

    EXPECT_LT(OpenForReading(file, PathOf(first)), 0);
    EXPECT_EQ(GetCounters().files_open, open_before);
    EXPECT_EQ(ReadText(file, 1).substr(0, 1), "!");

    ASSERT_EQ(OpenForReading(file, PathOf(second)), 0);
  }
  EXPECT_EQ(GetCounters().files_open, open_before);  // the destructor closed it
  EXPECT_EQ(GetCounters().closes, 0);
}

// The name holds a 2-byte, a 3-byte and a 4-byte UTF-8 character (the last a
// surrogate pair in UTF-16). The folder listing, not the file object, shows
// the name that reached the file system.
TEST_F(FoundationFileTest, NonAsciiPathNamesTheFileOnDisk) {
  const UString path = PathOf(dir_) + u"/Grüße-音-\U0001D11E.aif";
  Tarn::File file;
  ASSERT_EQ(CreateForWriting(file, path), 0);
  uint32_t count = 0;
  ASSERT_EQ(file.Write("x", 1, count), 0);
  file.Close();

  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], fs::path(u8"Grüße-音-\U0001D11E.aif"));
#if !defined(_WIN32)
  EXPECT_EQ(names[0].native(), "Gr\xC3\xBC\xC3\x9F\x65-\xE9\x9F\xB3-\xF0\x9D\x84\x9E.aif");
#endif

  ASSERT_EQ(OpenForReading(file, path), 0);
  EXPECT_EQ(ReadText(file, 4), "x");
  file.Close();
  EXPECT_EQ(Tarn::File::Delete(path), 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Each file object counts its own calls, so that threads reading their own
// files share nothing; the counters are their sums. Here eight threads read
// while another sums the counts, which must only grow and never pass the
// total; half the objects are gone before the end, half after it, and their
// calls must count either way.
TEST_F(FoundationFileTest, CountsOfThreadsReadingTheirOwnFilesAddUp) {
  constexpr std::size_t kThreads = 8;
  constexpr int64_t kRounds = 3000;
  constexpr int64_t kCalls = int64_t{kThreads} * kRounds;
  std::vector<UString> paths;
  for (std::size_t t = 0; t < kThreads; ++t) {
    const fs::path path = dir_ / ("t" + std::to_string(t) + ".bin");
    WriteBytes(path, "0123456789");
    paths.push_back(PathOf(path));
  }
  std::vector<std::unique_ptr<Tarn::File>> kept(kThreads);
  std::atomic<std::size_t> running{kThreads};
  std::atomic<int64_t> wrong_bytes{0};
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      auto file = std::make_unique<Tarn::File>();
      if (OpenForReading(*file, paths[t]) != 0) wrong_bytes += kRounds;
      for (int64_t i = 0; i < kRounds; ++i) {
        char byte = 0;
        uint32_t count = 0;
        const auto position = static_cast<char>(i % 10);
        if (file->SetFilePointer(position, Tarn::kFilePointerBegin) != 0 ||
            file->Read(&byte, 1, count) != 0 || count != 1 || byte != '0' + position) {
          ++wrong_bytes;
        }
      }
      if (t % 2 == 0) kept[t] = std::move(file);
      --running;
    });
  }
  int64_t last_seeks = 0;
  int64_t last_bytes = 0;
  bool grew_and_stayed_in_bounds = true;
  while (running.load() > 0) {
    const foundation_control::Counters now = GetCounters();
    grew_and_stayed_in_bounds = grew_and_stayed_in_bounds && now.seeks >= last_seeks &&
                                now.bytes_read >= last_bytes && now.seeks <= kCalls &&
                                now.reads <= kCalls && now.bytes_read <= kCalls;
    last_seeks = now.seeks;
    last_bytes = now.bytes_read;
    // Summing takes the objects' list lock; under a scheduler that runs one
    // thread at a time (valgrind) a loop that never lets go starves the
    // readers, which need that lock to end.
    std::this_thread::yield();
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_TRUE(grew_and_stayed_in_bounds);
  EXPECT_EQ(wrong_bytes.load(), 0);

  const auto expect_totals = [&](const char* when) {
    SCOPED_TRACE(when);
    const foundation_control::Counters counters = GetCounters();
    EXPECT_EQ(counters.seeks, kCalls);
    EXPECT_EQ(counters.reads, kCalls);
    EXPECT_EQ(counters.bytes_read, kCalls);
    EXPECT_EQ(counters.creates, int64_t{kThreads});
  };
  expect_totals("with half the objects alive");
  kept.clear();
  expect_totals("with every object gone");
  foundation_control::ResetCallCounts();
  EXPECT_EQ(GetCounters().seeks, 0);
  EXPECT_EQ(GetCounters().bytes_read, 0);
}

// Fault injection. Each armed fault counts the calls of its op from the moment
// it was armed, fires once, and changes nothing but the call's outcome.

TEST_F(FoundationFileTest, ArmedCreateFailureHitsTheNthCreate) {
  const UString digits = PathOf(DigitsFile());
  const int64_t open_before = GetCounters().files_open;
  foundation_control::ArmFailure(FaultOp::kCreate, 2, -77);
  Tarn::File first;
  Tarn::File second;
  EXPECT_EQ(OpenForReading(first, digits), 0);
  EXPECT_EQ(OpenForReading(second, digits), -77);
  EXPECT_EQ(GetCounters().files_open, open_before + 1);
  EXPECT_EQ(ReadText(second, 1).substr(0, 1), "!");
  second.Close();
  EXPECT_EQ(OpenForReading(second, digits), 0);  // fired once only

  // A failing Create on an open object still closes what it had.
  foundation_control::ArmFailure(FaultOp::kCreate, 1, -78);
  EXPECT_EQ(OpenForReading(first, digits), -78);
  EXPECT_EQ(GetCounters().files_open, open_before + 1);
  first.Close();
}

TEST_F(FoundationFileTest, ArmedSeekFailureLeavesPosition) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  ASSERT_EQ(file.SetFilePointer(1, Tarn::kFilePointerBegin), 0);
  foundation_control::ArmFailure(FaultOp::kSeek, 2, -55);
  EXPECT_EQ(file.SetFilePointer(3, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(file.SetFilePointer(7, Tarn::kFilePointerBegin), -55);
  EXPECT_EQ(ReadText(file, 2), "34");
  EXPECT_EQ(file.SetFilePointer(7, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 2), "78");
}

TEST_F(FoundationFileTest, ArmedReadFailureReadsNothing) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  foundation_control::ArmFailure(FaultOp::kRead, 2, -66);
  EXPECT_EQ(ReadText(file, 3), "012");

  char buffer[3] = {'a', 'b', 'c'};
  uint32_t count = 99;
  EXPECT_EQ(file.Read(buffer, 3, count), -66);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReadText(file, 3), "345");  // the position did not move
  EXPECT_EQ(GetCounters().bytes_read, 6);
}

TEST_F(FoundationFileTest, ArmedWriteFailureWritesNothing) {
  const fs::path path = dir_ / "copy.aif";
  Tarn::File file;
  ASSERT_EQ(CreateForWriting(file, PathOf(path)), 0);
  foundation_control::ArmFailure(FaultOp::kWrite, 1, -44);
  uint32_t count = 99;
  EXPECT_EQ(file.Write("abc", 3, count), -44);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.Write("de", 2, count), 0);
  file.Close();
  EXPECT_EQ(ReadBytes(path), "de");
  EXPECT_EQ(GetCounters().bytes_written, 2);
}

TEST_F(FoundationFileTest, ArmedShortReadDeliversAtMostItsBytes) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  foundation_control::ArmShortRead(2, 3);
  EXPECT_EQ(ReadText(file, 4), "0123");
  EXPECT_EQ(ReadText(file, 4), "456");  // and the position advanced by 3
  EXPECT_EQ(ReadText(file, 2), "78");

  foundation_control::ArmShortRead(1, 100);  // more than the file has left
  EXPECT_EQ(ReadText(file, 4), "9");
  EXPECT_EQ(GetCounters().bytes_read, 10);
}

// A file layer that miscounts: a read that reports more than it was asked
// for (the bytes that arrived are still only those of the file), and a write
// that leaves only part of its bytes and says so.
TEST_F(FoundationFileTest, ArmedCountsOverstateReadsAndShortenWrites) {
  Tarn::File reader;
  ASSERT_EQ(OpenForReading(reader, PathOf(DigitsFile())), 0);
  foundation_control::ArmOverstatedRead(2, 5);
  foundation_control::ArmOverstatedRead(3, UINT32_MAX);
  std::string buffer(4, '\0');
  uint32_t count_read = 0;
  EXPECT_EQ(reader.Read(buffer.data(), 4, count_read), 0);
  EXPECT_EQ(count_read, 4u);
  EXPECT_EQ(reader.Read(buffer.data(), 4, count_read), 0);
  EXPECT_EQ(count_read, 9u);
  EXPECT_EQ(buffer, "4567");
  EXPECT_EQ(reader.Read(buffer.data(), 4, count_read), 0);
  EXPECT_EQ(count_read, UINT32_MAX);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ(GetCounters().bytes_read, 10);

  const fs::path path = dir_ / "copy.aif";
  Tarn::File writer;
  ASSERT_EQ(CreateForWriting(writer, PathOf(path)), 0);
  foundation_control::ArmShortWrite(2, 1);
  uint32_t count_written = 0;
  EXPECT_EQ(writer.Write("abc", 3, count_written), 0);
  EXPECT_EQ(count_written, 3u);
  EXPECT_EQ(writer.Write("def", 3, count_written), 0);
  EXPECT_EQ(count_written, 1u);
  EXPECT_EQ(writer.Write("gh", 2, count_written), 0);
  writer.Close();
  EXPECT_EQ(ReadBytes(path), "abcdgh");
}

TEST_F(FoundationFileTest, SeveralFaultsArmedTogetherAndDisarmed) {
  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  foundation_control::ArmShortRead(1, 1);
  foundation_control::ArmFailure(FaultOp::kRead, 2, -11);
  foundation_control::ArmFailure(FaultOp::kRead, 4, -12);
  foundation_control::ArmShortRead(4, 1);  // falls on the failing read
  foundation_control::ArmFailure(FaultOp::kSeek, 1, -13);
  EXPECT_EQ(ReadText(file, 2), "0");
  EXPECT_EQ(ReadText(file, 2), "!-11");
  EXPECT_EQ(ReadText(file, 2), "12");
  EXPECT_EQ(ReadText(file, 2), "!-12");
  EXPECT_EQ(ReadText(file, 2), "34");
  EXPECT_EQ(file.SetFilePointer(0, Tarn::kFilePointerBegin), -13);

  foundation_control::ArmFailure(FaultOp::kRead, 1, -14);
  foundation_control::ArmShortRead(1, 1);
  foundation_control::ArmFailure(FaultOp::kSeek, 1, -15);
  foundation_control::DisarmFaults();
  EXPECT_EQ(file.SetFilePointer(0, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 2), "01");
}

// Memory files. The same calls run on two files on disk and on two memory
// files registered at paths that do not exist, and each call's result, the
// bytes read and the counts must match: the share modes, reads past the
// end, writes past the end, deletion, access modes and armed faults. Nothing
// may appear on disk for the memory files.
TEST_F(FoundationFileTest, MemoryFilesAnswerEveryCallAsFilesOnDisk) {
  const auto transcript = [](const UString& digits, const UString& copy) {
    std::vector<std::string> log;
    const auto note = [&log](const std::string& what, int32_t result) {
      log.push_back(what + " " + std::to_string(result));
    };
    uint32_t count = 0;
    foundation_control::ResetCallCounts();
    Tarn::File reader;
    Tarn::File second;
    Tarn::File writer;
    note("open", OpenForReading(reader, digits));
    note("seek", reader.SetFilePointer(6, Tarn::kFilePointerBegin));
    log.push_back(ReadText(reader, 8));
    log.push_back(ReadText(reader, 8));
    note("seek past the end", reader.SetFilePointer(100, Tarn::kFilePointerBegin));
    log.push_back(ReadText(reader, 8));
    note("write on a reader", reader.Write("x", 1, count));
    note("second reader", OpenForReading(second, digits));
    note("writer over readers", CreateForWriting(writer, digits));
    note("delete while open", Tarn::File::Delete(digits));
    second.Close();
    reader.Close();
    note("delete", Tarn::File::Delete(digits));
    note("delete again", Tarn::File::Delete(digits));
    note("open deleted", OpenForReading(reader, digits));

    note("create over an old file", CreateForWriting(writer, copy));
    note("reader of a writer's file", OpenForReading(reader, copy));
    note("write", writer.Write("abcdef", 6, count));
    note("seek", writer.SetFilePointer(2, Tarn::kFilePointerBegin));
    note("overwrite", writer.Write("XY", 2, count));
    note("seek past the end", writer.SetFilePointer(8, Tarn::kFilePointerBegin));
    note("write past the end", writer.Write("Z", 1, count));
    foundation_control::ArmFailure(FaultOp::kWrite, 1, -44);
    note("armed write failure", writer.Write("W", 1, count));
    log.push_back(ReadText(writer, 1));
    writer.Close();

    note("reopen", OpenForReading(reader, copy));
    foundation_control::ArmShortRead(1, 3);
    foundation_control::ArmFailure(FaultOp::kRead, 2, -66);
    foundation_control::ArmFailure(FaultOp::kSeek, 2, -55);
    log.push_back(ReadText(reader, 4));
    log.push_back(ReadText(reader, 4));
    log.push_back(ReadText(reader, 20));
    note("seek", reader.SetFilePointer(0, Tarn::kFilePointerBegin));
    note("armed seek failure", reader.SetFilePointer(1, Tarn::kFilePointerBegin));
    log.push_back(ReadText(reader, 20));
    foundation_control::ArmFailure(FaultOp::kCreate, 1, -77);
    note("armed create failure", OpenForReading(second, copy));

    const foundation_control::Counters counters = GetCounters();
    log.push_back(
        "calls " + std::to_string(counters.creates) + " " + std::to_string(counters.seeks) + " " +
        std::to_string(counters.reads) + " " + std::to_string(counters.writes) + " " +
        std::to_string(counters.bytes_read) + " " + std::to_string(counters.bytes_written) + " " +
        std::to_string(counters.deletes) + " open " + std::to_string(counters.files_open));
    return log;
  };

  const fs::path disk_digits = DigitsFile();
  const fs::path disk_copy = dir_ / "copy.bin";
  WriteBytes(disk_copy, "an old file, longer than the new one");
  const std::vector<std::string> on_disk = transcript(PathOf(disk_digits), PathOf(disk_copy));
  EXPECT_EQ(ReadBytes(disk_copy), std::string("abXYef\0\0Z", 9));

  const fs::path memory_dir = dir_ / "memory";
  const std::u16string memory_digits = (memory_dir / "digits.bin").u16string();
  const std::u16string memory_copy = (memory_dir / "copy.bin").u16string();
  ASSERT_TRUE(foundation_control::RegisterMemoryFile(memory_digits, "0123456789", 10));
  ASSERT_TRUE(foundation_control::RegisterMemoryFile(memory_copy,
                                                     "an old file, longer than the new one", 36));
  const std::vector<std::string> in_memory = transcript(U(memory_digits), U(memory_copy));
  EXPECT_EQ(in_memory, on_disk);

  std::vector<uint8_t> content;
  EXPECT_FALSE(foundation_control::MemoryFileContent(memory_digits, content));
  ASSERT_TRUE(foundation_control::MemoryFileContent(memory_copy, content));
  EXPECT_EQ(std::string(content.begin(), content.end()), std::string("abXYef\0\0Z", 9));
  EXPECT_FALSE(fs::exists(memory_dir));
  EXPECT_TRUE(foundation_control::UnregisterMemoryFile(memory_digits));
  EXPECT_TRUE(foundation_control::UnregisterMemoryFile(memory_copy));
}

// The control surface leaves a memory file alone while a file object has it
// open; once unregistered, its path is the file system's again.
TEST_F(FoundationFileTest, MemoryFilesStayWhileOpenAndLeaveWhenUnregistered) {
  const fs::path path = dir_ / "take.aif";
  const std::u16string units = path.u16string();
  ASSERT_TRUE(foundation_control::RegisterMemoryFile(units, "first", 5));
  ASSERT_TRUE(foundation_control::RegisterMemoryFile(units, "second", 6));  // replaces
  {
    Tarn::File file;
    ASSERT_EQ(OpenForReading(file, U(units)), 0);
    EXPECT_FALSE(foundation_control::RegisterMemoryFile(units, "third", 5));
    EXPECT_FALSE(foundation_control::UnregisterMemoryFile(units));
    EXPECT_EQ(ReadText(file, 10), "second");
  }
  EXPECT_TRUE(foundation_control::UnregisterMemoryFile(units));
  EXPECT_FALSE(foundation_control::UnregisterMemoryFile(units));
  std::vector<uint8_t> content = {1, 2};
  EXPECT_FALSE(foundation_control::MemoryFileContent(units, content));
  EXPECT_EQ(content, (std::vector<uint8_t>{1, 2}));

  Tarn::File file;
  EXPECT_EQ(OpenForReading(file, U(units)), -4);  // nothing on disk
  WriteBytes(path, "on disk");
  ASSERT_EQ(OpenForReading(file, U(units)), 0);
  EXPECT_EQ(ReadText(file, 10), "on disk");
}

// Allocation faults. An armed fault counts the foundation's allocations from
// the moment it was armed, and the call whose allocation fails reports it as
// its contract says, having changed nothing.

TEST_F(FoundationFileTest, AllocationFaultsArePendingUntilTheyFire) {
  foundation_control::ArmAllocationFailure(0);
  foundation_control::ArmAllocationFailure(-3);
  EXPECT_EQ(foundation_control::PendingFaults(), 0);

  Tarn::File file;
  ASSERT_EQ(OpenForReading(file, PathOf(DigitsFile())), 0);
  const UString fifteen = U(u"fifteen bytes..");
  foundation_control::ResetCallCounts();
  foundation_control::ArmFailure(FaultOp::kRead, 1, -5);
  foundation_control::ArmShortRead(3, 1);
  foundation_control::ArmAllocationFailure(2);
  EXPECT_EQ(foundation_control::PendingFaults(), 3);

  // Neither file calls on an open file nor a text held in place allocate,
  // so they leave the allocation fault armed.
  ASSERT_EQ(file.SetFilePointer(0, Tarn::kFilePointerBegin), 0);
  EXPECT_EQ(ReadText(file, 2), "!-5");
  EXPECT_EQ(Tarn::MakeStdString(fifteen), "fifteen bytes..");
  EXPECT_EQ(GetCounters().allocations, 0);
  EXPECT_EQ(foundation_control::PendingFaults(), 2);

  using mirvane::utility::SmallBlockAllocator;
  void* first = SmallBlockAllocator::Allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(SmallBlockAllocator::Allocate(8), nullptr);  // the 2nd since arming
  EXPECT_EQ(foundation_control::PendingFaults(), 1);
  void* third = SmallBlockAllocator::Allocate(8);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(GetCounters().allocations, 3);
  SmallBlockAllocator::Dispose(first, 8);
  SmallBlockAllocator::Dispose(third, 8);

  foundation_control::ArmAllocationFailure(1);
  foundation_control::DisarmFaults();
  EXPECT_EQ(foundation_control::PendingFaults(), 0);
  EXPECT_EQ(Tarn::MakeStdString(U(u"longer than fifteen bytes")), "longer than fifteen bytes");
  foundation_control::ResetCallCounts();
  EXPECT_EQ(GetCounters().allocations, 0);
}

// Every call that allocates, failed at each of its allocations in turn. A
// case runs its call and tells whether it succeeded; on failure it checks that
// its object, file or reference is as before. The foundation's holdings must
// be back where they were after every run, and the run after the faults
// succeeds again. A block that a failed call kept would show as a leak in
// the sanitizer build.
TEST_F(FoundationFileTest, EachAllocationOfACallFailsItAndChangesNothing) {
  using mirvane::utility::SmallBlockAllocator;
  const fs::path digits = DigitsFile();
  const UString digits_path = PathOf(digits);
  const std::string long_text = "a text longer than any that is held in place";
  const UString long_utext = U(u"a text longer than any that is held in place");
  const std::string translated_key = "$$$/Test/Allocation";
  foundation_control::ClearTranslations();
  foundation_control::SetTranslation(translated_key, u"a translated text, also long enough");
  Tarn::ObjectPtr<Tarn::Module> held_module;
  ASSERT_EQ(Tarn::Module::Create(nullptr, held_module), 0);
  // UStrings take their storage from the foundation too, so the cases' paths
  // are made before any fault is armed.
  const fs::path old_file = dir_ / "old.bin";
  const UString old_file_path = PathOf(old_file);
  const fs::path doomed_file = dir_ / "doomed.bin";
  const UString doomed_file_path = PathOf(doomed_file);
  const std::u16string memory_units = (dir_ / "memory.bin").u16string();
  const UString memory_path = U(memory_units);
  ASSERT_TRUE(foundation_control::RegisterMemoryFile(memory_units, "old content", 11));

  struct Case {
    const char* name;
    std::function<bool()> run;
  };
  const std::array<Case, 12> kCases = {{
      {"small block",
       [] {
         void* block = SmallBlockAllocator::Allocate(100);
         if (block == nullptr) return false;
         SmallBlockAllocator::Dispose(block, 100);
         return true;
       }},
      {"UString growth",
       [&] {
         UString text = U(u"short");
         try {
           text += long_utext;
         } catch (const std::bad_alloc&) {
           EXPECT_EQ(text, U(u"short"));
           return false;
         }
         return true;
       }},
      {"MakeStdString",
       [&] {
         try {
           return Tarn::MakeStdString(long_utext) == long_text;
         } catch (const std::bad_alloc&) {
           return false;
         }
       }},
      {"lookup of the default text",
       [&] {
         try {
           return Localizer::Get()->Lookup(("$$$/Test/None=" + long_text).c_str()) == long_utext;
         } catch (const std::bad_alloc&) {
           return false;
         }
       }},
      {"lookup of a translation",
       [&] {
         try {
           return Localizer::Get()->Lookup((translated_key + "=default").c_str()) ==
                  U(u"a translated text, also long enough");
         } catch (const std::bad_alloc&) {
           return false;
         }
       }},
      {"Tarn::Allocator",
       [] {
         void* block = Tarn::Allocator::Allocate(4);
         if (block == nullptr) return false;
         Tarn::Allocator::Dispose(block, 4);
         return true;
       }},
      {"module into a held reference",
       [&held_module] {
         Tarn::Module* const old = held_module.get();
         const int32_t result = Tarn::Module::Create(nullptr, held_module);
         if (result < 0) {
           EXPECT_EQ(held_module.get(), old);
         }
         return result >= 0;
       }},
      {"open for reading",
       [&] {
         Tarn::File file;
         const int32_t result = OpenForReading(file, digits_path);
         if (result >= 0) return ReadText(file, 10) == "0123456789";
         EXPECT_EQ(result, -6);
         EXPECT_EQ(ReadText(file, 1), "!-2");
         return false;
       }},
      {"create over a file",
       [&] {
         WriteBytes(old_file, "old content");
         Tarn::File file;
         const int32_t result = CreateForWriting(file, old_file_path);
         if (result < 0) {
           EXPECT_EQ(result, -6);
           EXPECT_EQ(ReadBytes(old_file), "old content");
         }
         return result >= 0;
       }},
      {"delete",
       [&] {
         WriteBytes(doomed_file, "x");
         const int32_t result = Tarn::File::Delete(doomed_file_path);
         if (result < 0) {
           EXPECT_EQ(result, -6);
           EXPECT_TRUE(fs::exists(doomed_file));
         }
         return result >= 0;
       }},
      {"open a memory file",
       [&] {
         Tarn::File file;
         const int32_t result = OpenForReading(file, memory_path);
         if (result >= 0) return ReadText(file, 20) == "old content";
         EXPECT_EQ(result, -6);
         return false;
       }},
      {"create and grow a memory file",
       [&] {
         Tarn::File file;
         const int32_t created = CreateForWriting(file, memory_path);
         std::vector<uint8_t> content;
         if (created < 0) {
           EXPECT_EQ(created, -6);
           EXPECT_TRUE(foundation_control::MemoryFileContent(memory_units, content));
           EXPECT_EQ(std::string(content.begin(), content.end()), "old content");
           return false;
         }
         uint32_t count = 99;
         const int32_t written =
             file.Write(long_text.data(), static_cast<uint32_t>(long_text.size()), count);
         file.Close();
         EXPECT_TRUE(foundation_control::MemoryFileContent(memory_units, content));
         EXPECT_TRUE(foundation_control::RegisterMemoryFile(memory_units, "old content", 11));
         if (written < 0) {
           EXPECT_EQ(written, -6);
           EXPECT_EQ(count, 0u);
           EXPECT_TRUE(content.empty());
           return false;
         }
         return std::string(content.begin(), content.end()) == long_text;
       }},
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    foundation_control::ResetCallCounts();
    ASSERT_TRUE(c.run());
    const int64_t allocations = GetCounters().allocations;
    ASSERT_GE(allocations, 1);
    const foundation_control::Counters before = GetCounters();
    const aiff_test::Holdings holdings = aiff_test::CurrentHoldings();
    for (int64_t nth = 1; nth <= allocations; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      foundation_control::ArmAllocationFailure(nth);
      EXPECT_FALSE(c.run());
      EXPECT_EQ(foundation_control::PendingFaults(), 0);
      EXPECT_EQ(aiff_test::CurrentHoldings(), holdings);
      const foundation_control::Counters after = GetCounters();
      EXPECT_EQ(after.modules_created - after.modules_destroyed,
                before.modules_created - before.modules_destroyed);
    }
    EXPECT_TRUE(c.run());
  }
  EXPECT_EQ(ReadBytes(digits), "0123456789");
  EXPECT_TRUE(foundation_control::UnregisterMemoryFile(memory_units));
  foundation_control::ClearTranslations();
}

// A std::bad_alloc thrown inside the foundation (the localizer's lookup and
// MakeStdString of the file-type names) crosses into the plug-in, whose entry
// point turns it into ResultOutOfMemory: on Windows the two libraries each
// carry a copy of the C++ runtime, and the catch must still match.
TEST(FoundationAllocationFault, ThrownInsideTheFoundationReachesThePluginsCatch) {
  foundation_control::ClearTranslations();
  const aiff_test::Plugin& plugin = aiff_test::Plugin::Shared();
  hostside::RecordBuffer record =
      hostside::RecordBuffer::Pattern(hostside::file_type_record::kSize);
  foundation_control::ResetCallCounts();
  ASSERT_EQ(plugin.Call(hostside::kSelectorDescribeFileType, 0, record.param()),
            aiff_test::kNoError);
  const int64_t allocations = GetCounters().allocations;
  ASSERT_GE(allocations, 2);  // at least the two names' lookups
  const aiff_test::Holdings holdings = aiff_test::CurrentHoldings();
  for (int64_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    foundation_control::ArmAllocationFailure(nth);
    EXPECT_EQ(plugin.Call(hostside::kSelectorDescribeFileType, 0, record.param()),
              aiff_test::kOutOfMemory);
    EXPECT_EQ(foundation_control::PendingFaults(), 0);
    EXPECT_EQ(aiff_test::CurrentHoldings(), holdings);
  }
  EXPECT_EQ(plugin.Call(hostside::kSelectorDescribeFileType, 0, record.param()),
            aiff_test::kNoError);
}

// Test-side reference encoders, written from the encoding tables.
std::string EncodeUtf8(char32_t c) {
  std::string out;
  auto put = [&out](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return out;
}

UString EncodeUtf16(char32_t c) {
  if (c < 0x10000) return UString(1, static_cast<char16_t>(c));
  UString out;
  out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  return out;
}

// Every Unicode scalar value, one at a time, both ways: UTF-16 to UTF-8 through
// MakeStdString and UTF-8 to UTF-16 through the localizer's default text.
TEST(FoundationString, EveryScalarValueConvertsBothWays) {
  foundation_control::ClearTranslations();
  Localizer* localizer = Localizer::Get();
  int failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF && failures < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string utf8 = EncodeUtf8(c);
    const UString utf16 = EncodeUtf16(c);
    if (Tarn::MakeStdString(utf16) != utf8) {
      ADD_FAILURE() << "MakeStdString of U+" << std::hex << static_cast<uint32_t>(c);
      ++failures;
    }
    if (c != 0 && localizer->Lookup(("$$$/k=" + utf8).c_str()) != utf16) {
      ADD_FAILURE() << "Lookup of U+" << std::hex << static_cast<uint32_t>(c);
      ++failures;
    }
  }
}

// Surrogates in every arrangement that does not form a pair, next to pairs
// that do, and NUL code units, which are kept.
TEST(FoundationString, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string_view text;
    std::string_view utf8;
  };
  const std::array<Case, 9> kCases = {{
      {u"\xD834\xDD1E", "\xF0\x9D\x84\x9E"},
      {u"\xD834", "\xEF\xBF\xBD"},
      {u"a\xD834", "a\xEF\xBF\xBD"},
      {u"\xD834\x41", "\xEF\xBF\xBD\x41"},
      {u"\xDD1E", "\xEF\xBF\xBD"},
      {u"\xDD1E\xD834", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {u"\xD834\xDD1E\xDD1E", "\xF0\x9D\x84\x9E\xEF\xBF\xBD"},
      {std::u16string_view(u"a\0b\0", 4), std::string_view("a\0b\0", 4)},
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(Tarn::MakeStdString(U(c.text)), c.utf8);
  }
}

TEST(FoundationLocalizer, LookupGivesTranslationElseDefaultText) {
  foundation_control::ClearTranslations();
  Localizer* localizer = Localizer::Get();
  EXPECT_EQ(Localizer::Get(), localizer);
  const char* key = "$$$/Test/Name=Default Text";
  EXPECT_FALSE(localizer->HasTranslation(key));
  EXPECT_EQ(localizer->Lookup(key), U(u"Default Text"));

  foundation_control::SetTranslation("$$$/Test/Name", u"Übersetzt \U0001D11E");
  EXPECT_TRUE(localizer->HasTranslation(key));
  EXPECT_EQ(localizer->Lookup(key), U(u"Übersetzt \U0001D11E"));
  EXPECT_EQ(localizer->Lookup("$$$/Test/Name=Other default"), U(u"Übersetzt \U0001D11E"));
  EXPECT_EQ(localizer->Lookup("$$$/Test/Name"), U(u"Übersetzt \U0001D11E"));
  EXPECT_EQ(localizer->Lookup("$$$/Test/Name/Longer=Its own"), U(u"Its own"));

  foundation_control::ClearTranslations();
  EXPECT_FALSE(localizer->HasTranslation(key));
  EXPECT_EQ(localizer->Lookup(key), U(u"Default Text"));
}

// The default text is everything after the first "=", or the whole key. Bytes
// that are not UTF-8 become U+FFFD, one for each maximal ill-formed part.
TEST(FoundationLocalizer, DefaultTextIsDecodedFromUtf8) {
  foundation_control::ClearTranslations();
  struct Case {
    const char* key;
    std::u16string_view text;
  };
  const std::array<Case, 13> kCases = {{
      {"$$$/A=Gr\xC3\xBC\xC3\x9F\x65", u"Grüße"},
      {"$$$/A=x=y", u"x=y"},
      {"$$$/A=", u""},
      {"no equals sign", u"no equals sign"},
      {"=", u""},
      {"$$$/A=\xC3", u"\uFFFD"},                                // truncated 2-byte form
      {"$$$/A=\xE9\x9F\x41", u"\uFFFDA"},                       // truncated 3-byte form
      {"$$$/A=\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong 2-byte NUL
      {"$$$/A=\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},            // overlong 3-byte U+07FF
      {"$$$/A=\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong 4-byte U+FFFF
      {"$$$/A=\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"$$$/A=\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"$$$/A=\xFF\x80", u"\uFFFD\uFFFD"},                      // never a UTF-8 byte
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Localizer::Get()->Lookup(c.key), U(c.text));
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The host calls the lookup as the second entry of the virtual table. With the
// Itanium C++ ABI (Linux and mingw alike) the vtable pointer is the object's
// first word, and a member that returns a class by value takes the address of
// the result as a hidden argument ahead of `this`.
TEST(FoundationLocalizer, VirtualTableHoldsHasTranslationThenLookup) {
  using HasTranslationEntry = bool (*)(const Localizer*, const char*);
  using LookupEntry = void (*)(UString*, const Localizer*, const char*);
  foundation_control::ClearTranslations();
  foundation_control::SetTranslation("$$$/Test/Slot", u"translated");
  const Localizer* localizer = Localizer::Get();
  void* const* vtable = nullptr;
  std::memcpy(&vtable, static_cast<const void*>(localizer), sizeof(vtable));  // the vtable pointer

  const auto has_translation = reinterpret_cast<HasTranslationEntry>(vtable[0]);
  EXPECT_TRUE(has_translation(localizer, "$$$/Test/Slot=default"));
  EXPECT_FALSE(has_translation(localizer, "$$$/Test/Other=default"));

  const auto lookup = reinterpret_cast<LookupEntry>(vtable[1]);
  alignas(UString) unsigned char storage[sizeof(UString)];
  UString* text = reinterpret_cast<UString*>(storage);
  lookup(text, localizer, "$$$/Test/Other=the default");
  EXPECT_EQ(*text, U(u"the default"));
  std::destroy_at(text);
  lookup(text, localizer, "$$$/Test/Slot=default");
  EXPECT_EQ(*text, U(u"translated"));
  std::destroy_at(text);
  foundation_control::ClearTranslations();
}
#endif

TEST(FoundationAllocator, SmallBlockDisposeMismatchesAreCounted) {
  using mirvane::utility::SmallBlockAllocator;
  const foundation_control::Counters before = GetCounters();

  void* block = SmallBlockAllocator::Allocate(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GetCounters().small_blocks_outstanding, before.small_blocks_outstanding + 1);
  SmallBlockAllocator::Dispose(block, 8);
  EXPECT_EQ(GetCounters().small_block_mismatches, before.small_block_mismatches + 1);
  EXPECT_EQ(GetCounters().small_blocks_outstanding, before.small_blocks_outstanding);

  int not_a_block = 0;
  SmallBlockAllocator::Dispose(&not_a_block, sizeof(not_a_block));
  SmallBlockAllocator::Dispose(nullptr, 0);
  EXPECT_EQ(GetCounters().small_block_mismatches, before.small_block_mismatches + 3);

  void* empty_a = SmallBlockAllocator::Allocate(0);
  void* empty_b = SmallBlockAllocator::Allocate(0);
  ASSERT_NE(empty_a, nullptr);
  ASSERT_NE(empty_b, nullptr);
  EXPECT_NE(empty_a, empty_b);
  SmallBlockAllocator::Dispose(empty_a, 0);
  SmallBlockAllocator::Dispose(empty_b, 0);

  const foundation_control::Counters after = GetCounters();
  EXPECT_EQ(after.small_block_mismatches, before.small_block_mismatches + 3);
  EXPECT_EQ(after.small_blocks_outstanding, before.small_blocks_outstanding);
}

TEST(FoundationAllocator, StringStorageComesBackWithItsByteCount) {
  const foundation_control::Counters before = GetCounters();
  {
    UString text(1000, u'x');
    text += text;
    EXPECT_GE(GetCounters().small_blocks_outstanding, before.small_blocks_outstanding + 1);
    text.shrink_to_fit();
  }
  const foundation_control::Counters after = GetCounters();
  EXPECT_EQ(after.small_blocks_outstanding, before.small_blocks_outstanding);
  EXPECT_EQ(after.small_block_mismatches, before.small_block_mismatches);
}

TEST(FoundationModule, LastReleaseDeletesModuleAndReturnsCountOnce) {
  const foundation_control::Counters before = GetCounters();
  int instance = 0;
  {
    Tarn::ObjectPtr<Tarn::Module> reference;
    ASSERT_EQ(Tarn::Module::Create(&instance, reference), 0);
    ASSERT_NE(reference.count(), nullptr);
    ASSERT_NE(reference.get(), nullptr);
    EXPECT_EQ(*reference.count(), 1);
    EXPECT_EQ(GetCounters().modules_created, before.modules_created + 1);
    EXPECT_EQ(GetCounters().allocator_allocations, before.allocator_allocations + 1);

    // A second holder keeps the module alive after the first lets go.
    Tarn::ObjectPtr<Tarn::Module> second;
    EXPECT_EQ(Tarn::AtomicValue::Increment(reference.count()), 2);
    second.Adopt(reference.count(), reference.get());
    reference.Release();
    EXPECT_EQ(*second.count(), 1);
    EXPECT_EQ(GetCounters().modules_destroyed, before.modules_destroyed);
    EXPECT_EQ(GetCounters().allocator_disposals, before.allocator_disposals);
  }
  const foundation_control::Counters after = GetCounters();
  EXPECT_EQ(after.modules_created, before.modules_created + 1);
  EXPECT_EQ(after.modules_destroyed, before.modules_destroyed + 1);
  EXPECT_EQ(after.allocator_disposals, before.allocator_disposals + 1);
  EXPECT_EQ(after.allocator_last_dispose_bytes, 4);
}

TEST(FoundationModule, CreateIntoFilledReferenceReleasesTheOldModule) {
  const foundation_control::Counters before = GetCounters();
  Tarn::ObjectPtr<Tarn::Module> reference;
  ASSERT_EQ(Tarn::Module::Create(nullptr, reference), 0);
  ASSERT_EQ(Tarn::Module::Create(nullptr, reference), 0);
  EXPECT_EQ(GetCounters().modules_created, before.modules_created + 2);
  EXPECT_EQ(GetCounters().modules_destroyed, before.modules_destroyed + 1);
  reference.Release();
  EXPECT_EQ(GetCounters().modules_destroyed, before.modules_destroyed + 2);
}

TEST(FoundationModule, AtomicValueCountsEveryIncrementAndDecrement) {
  int32_t value = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  std::atomic<int> zero_seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&value] {
      for (int i = 0; i < kRounds; ++i) Tarn::AtomicValue::Increment(&value);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(value, kThreads * kRounds);

  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&value, &zero_seen] {
      for (int i = 0; i < kRounds; ++i) {
        if (Tarn::AtomicValue::Decrement(&value) == 0) ++zero_seen;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(value, 0);
  EXPECT_EQ(zero_seen.load(), 1);  // exactly one holder sees the count reach zero
}

TEST(FoundationFeature, MultipleSequencesFollowsItsSwitch) {
  foundation_control::SetMultipleSequences(true);
  EXPECT_TRUE(Holm::Feature::MultipleSequences());
  foundation_control::SetMultipleSequences(false);
  EXPECT_FALSE(Holm::Feature::MultipleSequences());
}

}  // namespace
