// Import requests allocate nothing once a file's first block is filled: the
// raw block buffer is sized at get-info, and every fill and delivery reuses
// it.
//
// The count comes from the test executable's replacement of the global
// allocation functions (support/heap_faults.h), which serves the loaded
// plug-in where it takes operator new by dynamic symbol; the test first shows
// that by counting the allocations of a get-info. Where the plug-in carries a
// runtime of its own (a Windows DLL), the tests skip themselves; the
// allocation sweep reaches the plug-in's objects there instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/heap_faults.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

int64_t Allocations() { return heap::Allocations(); }

// A selector call whose records are all made beforehand, so that nothing on
// the test's side allocates while the count runs.
int32_t Call(uint32_t selector, RecordBuffer& record) {
  return Plugin::Shared().Call(selector, 0, record.param());
}

TEST(Allocation, GetInfoAllocationsOfThePluginAreCounted) {
  if (!heap::ReachesLoadedPlugin()) GTEST_SKIP() << "the loaded plug-in has a heap of its own";
  const std::filesystem::path path = TempPath("stereo.aiff");
  aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, 1000, 16, 44100.0));
  PluginSession session(path);
  ASSERT_TRUE(session.described());
  RecordBuffer info(file_info_record::kSize);
  info.Put<void*>(file_info_record::kPrivateData, session.context());

  const int64_t before = Allocations();
  ASSERT_EQ(Call(kSelectorGetInfo, info), 0);
  // A new AudioHandler, its channel map and its raw block buffer at least.
  EXPECT_GE(Allocations() - before, 3);
}

// Requests of every kind after the first fill: sequential and scattered
// positions, requests that cross blocks and the end of the file, the
// continuation of a negative position, sequential selector 30 with resets,
// and empty requests. The files cover stereo, a 6-channel file delivered
// whole and as a mono stream, 8-bit mono and fl32, each with a short last
// block.
TEST(Allocation, ImportRequestsAfterTheFirstFillAllocateNothing) {
  if (!heap::ReachesLoadedPlugin()) GTEST_SKIP() << "the loaded plug-in has a heap of its own";
  struct Case {
    const char* name;
    int16_t channels;
    int16_t bits;
    bool aifc;
    int32_t stream;  // -1: all channels; else a mono stream of that channel
  };
  const std::array<Case, 5> cases = {{
      {"16-bit stereo", 2, 16, false, -1},
      {"24-bit 6 channels", 6, 24, false, -1},
      {"24-bit 6 channels, stream 4", 6, 24, false, 4},
      {"8-bit mono", 1, 8, false, -1},
      {"32-bit AIFF-C", 2, 32, true, -1},
  }};
  constexpr uint32_t kFrames = 100003;
  constexpr uint32_t kRequest = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = TempPath(std::string(c.name) + ".aif");
    aiffwriter::WriteFile(path,
                          aiffwriter::MakePcmFile(c.channels, kFrames, c.bits, 48000.0, c.aifc));
    foundation_control::SetMultipleSequences(c.stream >= 0);
    PluginSession session(path, c.stream < 0 ? 0 : c.stream);
    foundation_control::SetMultipleSequences(false);
    ASSERT_TRUE(session.described());
    ChannelBuffers buffers(session.channels(), kRequest);
    RecordBuffer record(audio_import_record::kSize);
    record.Put<const void*>(audio_import_record::kBuffers, buffers.pointers());
    record.Put<void*>(audio_import_record::kPrivateData, session.context());
    auto request = [&](uint32_t selector, int64_t position, uint32_t frames) {
      record.Put<int64_t>(audio_import_record::kPosition, position);
      record.Put<uint32_t>(audio_import_record::kFrameCount, frames);
      return Call(selector, record);
    };
    ASSERT_EQ(request(kSelectorImportAudio, 0, kRequest), 0);

    const int64_t before = Allocations();
    uint32_t scatter = 12345;
    int32_t failures = 0;
    for (int i = 0; i < 1000; ++i) {
      scatter = scatter * 1103515245u + 12345u;
      const auto anywhere = static_cast<int64_t>(scatter % (kFrames + 1));
      int32_t result = 0;
      switch (i % 8) {
        case 0:
        case 1:
          result = request(kSelectorImportAudio, int64_t{i / 8} * kRequest % kFrames, kRequest);
          break;
        case 2:
          result = request(kSelectorImportAudio, anywhere, kRequest);
          break;
        case 3:
          result = request(kSelectorImportAudio, -1, kRequest);
          break;
        case 4:
          result = request(kSelectorImportAudio, kFrames - 10, kRequest);
          break;
        case 5:
          result = request(kSelectorImportAudioSequential, 0, kRequest);
          break;
        case 6:
          result = i % 64 == 6 ? Call(kSelectorResetAudioPosition, record)
                               : request(kSelectorImportAudio, anywhere, 0);
          break;
        default:
          result = request(kSelectorImportAudio, anywhere, 1 + scatter % kRequest);
      }
      failures += result != 0;
    }
    EXPECT_EQ(Allocations() - before, 0);
    EXPECT_EQ(failures, 0);
  }
}

}  // namespace
}  // namespace aiff_test
