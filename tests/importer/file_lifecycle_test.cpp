// Open (39), close (8) and dispose (9): the file's context lives from the first
// open to dispose, the file object only from open to close, and nothing that
// the foundation hands out is left behind.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "aiff_writer.h"
#include "support/hosted_file.h"

namespace aiff_test {
namespace {

// A 16-bit stereo file long enough for a few imports.
std::filesystem::path StereoFile() {
  return WriteFixture("stereo.aif", aiffwriter::MakePcmFile(2, 64, 16, 44100.0));
}

float Expected16(uint32_t frame, uint32_t channel) {
  return static_cast<float>(aiffwriter::TestSample(frame, channel, 16)) / 32768.0f;
}

// Walks of the state table: every transition (none -> open, open -> closed,
// closed -> closed, closed -> open, open -> disposed, closed -> disposed), an
// open straight after an open, and get-info in the open state. After each step
// the handle field and the foundation's counts say whether a file object is
// held and open; at the end everything is back where it started.
TEST(FileLifecycle, EveryWalkOfTheStateTableLeavesNothingBehind) {
  const std::filesystem::path path = StereoFile();
  // O open, C close, I get-info, D dispose.
  constexpr std::array<const char*, 8> kWalks = {"OCD",   "OD",  "OCCD", "OCOCD",
                                                 "OICOD", "OOD", "OIID", "OCOIOD"};
  for (const char* walk : kWalks) {
    SCOPED_TRACE(walk);
    const Holdings start = CurrentHoldings();
    HostedFile file(path);
    file.set_handle(kNoFileHandle);
    void* context = nullptr;
    for (const char* step = walk; *step != '\0'; ++step) {
      SCOPED_TRACE(std::string("step ") + *step);
      Holdings expected = start;
      switch (*step) {
        case 'O':
          ASSERT_EQ(file.Open(), kNoError);
          if (context == nullptr) context = file.context();
          EXPECT_NE(file.context(), nullptr);
          EXPECT_EQ(file.context(), context) << "a reopen keeps the context";
          EXPECT_EQ(file.handle(), 1);
          expected.file_objects_alive += 1;
          expected.files_open += 1;
          break;
        case 'I': {
          RecordBuffer info = InfoRecord(file.context());
          EXPECT_EQ(GetInfo(info), kNoError);
          expected.file_objects_alive += 1;
          expected.files_open += 1;
          break;
        }
        case 'C':
          EXPECT_EQ(file.Close(), kNoError);
          EXPECT_EQ(file.handle(), kNoFileHandle);
          EXPECT_EQ(file.context(), context);
          break;
        case 'D':
          EXPECT_EQ(file.Dispose(), kNoError);
          EXPECT_EQ(file.handle(), kNoFileHandle);
          break;
      }
      EXPECT_EQ(CurrentHoldings(), expected);
    }
  }
}

// Close releases only the file object: after a reopen with the same context,
// imports run without a new get-info, and a sequential import continues where
// the one before the close ended.
TEST(FileLifecycle, ReopenKeepsHandlerAndSavedPosition) {
  const Holdings start = CurrentHoldings();
  HostedFile file(StereoFile());
  ASSERT_EQ(file.Open(), kNoError);
  RecordBuffer info = InfoRecord(file.context());
  ASSERT_EQ(GetInfo(info), kNoError);
  ChannelBuffers first(2, 10);
  int64_t position_field = -5;
  ASSERT_EQ(Import(kSelectorImportAudioSequential, file.context(), -1, 10, first, &position_field),
            kNoError);
  EXPECT_EQ(position_field, 0);

  void* context = file.context();
  ASSERT_EQ(file.Close(), kNoError);
  ASSERT_EQ(file.Open(), kNoError);
  ASSERT_EQ(file.context(), context);

  ChannelBuffers next(2, 5);
  ASSERT_EQ(Import(kSelectorImportAudioSequential, file.context(), -1, 5, next, &position_field),
            kNoError);
  EXPECT_EQ(position_field, 10) << "the saved position survived the close";
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t f = 0; f < 5; ++f) {
      EXPECT_EQ(next.bits(c, f), Bits(Expected16(10 + f, c))) << c << "/" << f;
    }
  }
  ChannelBuffers direct(2, 4);
  ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 60, 4, direct), kNoError);
  EXPECT_EQ(direct.bits(1, 3), Bits(Expected16(63, 1)));

  EXPECT_EQ(file.Dispose(), kNoError);
  EXPECT_EQ(CurrentHoldings(), start);
}

// An open that fails still leaves a context in the slot and the handle at 1;
// get-info on it fails as any failed description does (only the marker and
// the zero field written), and dispose (with or without a
// close first) releases the unopened file object and the context.
TEST(FileLifecycle, FailedOpenLeavesContextForDispose) {
  const std::filesystem::path existing = StereoFile();
  struct Case {
    const char* name;
    std::u16string path;
    bool fail_create;
    bool close_first;
  };
  // A missing file and an empty path fail in the file system; an injected
  // failure fails a Create that would have succeeded.
  const std::array<Case, 4> cases = {{
      {"missing file", (TempDir() / "no such file.aif").u16string(), false, false},
      {"missing file, closed", (TempDir() / "no such file.aif").u16string(), false, true},
      {"empty path", u"", false, false},
      {"Create fails", existing.u16string(), true, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Holdings start = CurrentHoldings();
    HostedFile file(c.path);
    file.set_handle(kNoFileHandle);
    if (c.fail_create) foundation_control::ArmFailure(foundation_control::FaultOp::kCreate, 1, -9);
    EXPECT_EQ(file.Open(), kBadFile);
    foundation_control::DisarmFaults();
    EXPECT_EQ(file.handle(), 1);
    ASSERT_NE(file.context(), nullptr);
    EXPECT_EQ(CurrentHoldings(),
              (Holdings{start.file_objects_alive + 1, start.files_open,
                        start.small_blocks_outstanding, start.small_block_mismatches}));

    Description description = DescribeOpen(file);
    EXPECT_EQ(description.result, kBadFile);
    EXPECT_TRUE(
        OnlyChangedWithin(description.before, description.after, {kZeroBytes, kMarkerBytes}));

    if (c.close_first) {
      EXPECT_EQ(file.Close(), kNoError);
      EXPECT_EQ(file.handle(), kNoFileHandle);
    }
    EXPECT_EQ(file.Dispose(), kNoError);
    EXPECT_EQ(file.handle(), kNoFileHandle);
    EXPECT_EQ(CurrentHoldings(), start);
  }
}

// Each file object is closed exactly once, whether close or dispose releases
// it, and also when its Create failed.
TEST(FileLifecycle, EachFileObjectIsClosedOnce) {
  const std::filesystem::path existing = StereoFile();
  const std::filesystem::path missing = TempDir() / "no such file.aif";
  struct Case {
    const char* name;
    const std::filesystem::path* path;
    bool close_first;
  };
  const std::array<Case, 4> cases = {{
      {"open, close, dispose", &existing, true},
      {"open, dispose", &existing, false},
      {"failed open, close, dispose", &missing, true},
      {"failed open, dispose", &missing, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation_control::ResetCallCounts();
    HostedFile file(*c.path);
    file.Open();
    if (c.close_first) {
      EXPECT_EQ(file.Close(), kNoError);
    }
    EXPECT_EQ(file.Dispose(), kNoError);
    EXPECT_EQ(foundation_control::GetCounters().closes, 1);
  }
}

// The plug-in goes by the handle field: with -1 there, close leaves an open
// file alone, and dispose still releases the file object the context holds.
TEST(FileLifecycle, HandleFieldOfMinusOneMakesCloseDoNothing) {
  const Holdings start = CurrentHoldings();
  HostedFile file(StereoFile());
  ASSERT_EQ(file.Open(), kNoError);
  file.set_handle(kNoFileHandle);
  EXPECT_EQ(file.Close(), kNoError);
  EXPECT_EQ(file.handle(), kNoFileHandle);
  EXPECT_EQ(CurrentHoldings().files_open, start.files_open + 1);
  RecordBuffer info = InfoRecord(file.context());
  EXPECT_EQ(GetInfo(info), kNoError) << "the file is still open";

  EXPECT_EQ(file.Dispose(), kNoError);
  EXPECT_EQ(file.handle(), kNoFileHandle);
  EXPECT_EQ(CurrentHoldings(), start);
}

// Close and dispose without a context answer 0 and leave the handle alone.
TEST(FileLifecycle, NullContextChangesNothing) {
  for (uint32_t selector : {kSelectorCloseFile, kSelectorDisposeFile}) {
    SCOPED_TRACE(selector);
    RecordBuffer handle(file_handle_record::kSize);
    handle.Put<int64_t>(file_handle_record::kFileHandle, 1234);
    EXPECT_EQ(Plugin::Shared().Call(selector, handle.param(), 0), kNoError);
    EXPECT_EQ(handle.Get<int64_t>(file_handle_record::kFileHandle), 1234);
  }
}

// Records the host left out. An open without its handle record or its open
// record creates nothing and answers 2. A close without a handle record cannot
// tell whether the file is open, so it leaves it as it is; a dispose without
// one still releases everything the context holds.
TEST(FileLifecycle, MissingRecordsAreSafe) {
  const std::filesystem::path path = StereoFile();
  const std::u16string units = path.u16string();
  const Holdings start = CurrentHoldings();
  RecordBuffer handle = MakeFileHandleRecord(kNoFileHandle, Fill::kPattern);
  RecordBuffer open = MakeFileOpenRecord(units.c_str(), nullptr, Fill::kPattern);
  const RecordBuffer handle_before = handle;
  const RecordBuffer open_before = open;
  EXPECT_EQ(Plugin::Shared().Call(kSelectorOpenFile, 0, open.param()), kBadFile);
  EXPECT_EQ(Plugin::Shared().Call(kSelectorOpenFile, handle.param(), 0), kBadFile);
  EXPECT_EQ(open.bytes(), open_before.bytes());
  EXPECT_EQ(handle.bytes(), handle_before.bytes());
  EXPECT_EQ(CurrentHoldings(), start);

  HostedFile file(path);
  ASSERT_EQ(file.Open(), kNoError);
  const auto context = reinterpret_cast<intptr_t>(file.context());
  EXPECT_EQ(Plugin::Shared().Call(kSelectorCloseFile, 0, context), kNoError);
  EXPECT_EQ(CurrentHoldings().files_open, start.files_open + 1);
  EXPECT_EQ(DescribeOpen(file).result, kNoError) << "the file is still open";
  EXPECT_EQ(Plugin::Shared().Call(kSelectorDisposeFile, 0, context), kNoError);
  EXPECT_EQ(CurrentHoldings(), start);
}

}  // namespace
}  // namespace aiff_test
