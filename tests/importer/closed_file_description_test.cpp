// Get-info on a context whose file is not open: after a close, or a reopen
// that failed. It fails as a header that cannot be read does, writing the
// fields that every failed description writes. The handler of the earlier
// description belongs to a file that is no longer there, so it is released,
// and every import on that context is refused until a get-info on an open
// file succeeds. Dispose still frees everything.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "aiff_writer.h"
#include "support/expected_samples.h"
#include "support/hosted_file.h"

namespace aiff_test {
namespace {

// Ways of losing the file while the context stays with the host.
struct LostFile {
  const char* name;
  // Leaves `file` (opened and described from `path`) without an open file.
  std::function<void(HostedFile& file, const std::filesystem::path& path)> lose;
};

TEST(ClosedFileDescription, ReleasesTheOldHandlerAndRefusesImports) {
  const LostFile ways[] = {
      {"closed", [](HostedFile& file, const std::filesystem::path&) { file.Close(); }},
      {"reopen failed",
       [](HostedFile& file, const std::filesystem::path& path) {
         file.Close();
         std::filesystem::remove(path);
         EXPECT_EQ(file.Open(), kBadFile);
       }},
  };
  const Holdings before = CurrentHoldings();
  for (const LostFile& way : ways) {
    SCOPED_TRACE(way.name);
    const std::filesystem::path path = TempPath(std::string("lost_") + way.name + ".aif");
    aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, 1000, 16, 44100.0));
    const std::vector<uint32_t> expected = PcmFileBits(2, 1000, 16);
    HostedFile file(path);
    ASSERT_EQ(file.Open(), kNoError);
    ASSERT_EQ(DescribeOpen(file).result, kNoError);
    ChannelBuffers buffers(2, 100);
    ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 0, 100, buffers), kNoError);

    way.lose(file, path);
    const Description lost = DescribeOpen(file);
    // The record holds what every failed description leaves: the marker and
    // the zero field, and no rate, format, channels or frames of the old
    // description.
    EXPECT_EQ(lost.result, kBadFile);
    EXPECT_TRUE(OnlyChangedWithin(lost.before, lost.after, {kZeroBytes, kMarkerBytes}));
    EXPECT_EQ(lost.after.Get<uint32_t>(kInfoZero), 0u);
    EXPECT_EQ(lost.after.byte(kInfoMarker), 1);

    // The old handler held the block [0, 8192): an import inside it would
    // need no read at all, and must still be refused.
    buffers.Refill();
    int64_t field = 0;
    EXPECT_EQ(Import(kSelectorImportAudio, file.context(), 10, 10, buffers), kInvalidRequest);
    EXPECT_EQ(Import(kSelectorImportAudioSequential, file.context(), 0, 10, buffers, &field),
              kInvalidRequest);
    EXPECT_EQ(field, 0) << "the saved position";
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t j = 0; j < 100; ++j) ASSERT_TRUE(buffers.untouched(c, j));
    }

    // Open again: still refused until a get-info describes the file anew.
    aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, 1000, 16, 44100.0));
    file.Close();
    ASSERT_EQ(file.Open(), kNoError);
    EXPECT_EQ(Import(kSelectorImportAudio, file.context(), 10, 10, buffers), kInvalidRequest);
    ASSERT_EQ(DescribeOpen(file).result, kNoError);
    EXPECT_EQ(Import(kSelectorImportAudio, file.context(), 10, 10, buffers), kNoError);
    EXPECT_TRUE(DeliveredFrames(buffers, 0, 10, 10, expected, 2));

    EXPECT_EQ(file.Dispose(), kNoError);
    EXPECT_EQ(CurrentHoldings(), before);
  }
}

}  // namespace
}  // namespace aiff_test
