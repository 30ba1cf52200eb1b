// Selector 30 starts from the saved position, never from where a selector-25
// request ended, also when its first request failed before the handler had
// imported anything. The handler's position is then -1; saving that would
// make the next selector 30 write -1 into the record, and a negative position
// continues from wherever the last import of either kind ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "aiff_writer.h"
#include "support/expected_samples.h"
#include "support/hosted_file.h"

namespace aiff_test {
namespace {

TEST(SequentialSavedPosition, FailedFirstRequestThenSelector25) {
  // COMM promises 10000 mono 16-bit frames; the file holds the first 5000.
  constexpr uint32_t kPromised = 10000;
  constexpr uint32_t kPresent = 5000;
  aiffwriter::Bytes bytes = aiffwriter::MakePcmFile(1, kPromised, 16, 44100.0);
  constexpr std::size_t kDataOffset = 12 + 26 + 16;
  bytes.resize(kDataOffset + kPresent * 2);
  const std::filesystem::path path = WriteFixture("promised.aif", bytes);
  const std::vector<uint32_t> expected = PcmFileBits(1, kPromised, 16);

  HostedFile file(path);
  ASSERT_EQ(file.Open(), kNoError);
  ASSERT_EQ(DescribeOpen(file).result, kNoError);

  ChannelBuffers first(1, 8000);
  int64_t field = -777;
  EXPECT_EQ(Import(kSelectorImportAudioSequential, file.context(), -777, 8000, first, &field),
            kNoFramesRead);
  EXPECT_EQ(field, 0);

  ChannelBuffers middle(1, 10);
  ASSERT_EQ(Import(kSelectorImportAudio, file.context(), 100, 10, middle), kNoError);
  EXPECT_TRUE(DeliveredFrames(middle, 0, 100, 10, expected, 1));

  ChannelBuffers next(1, 10);
  ASSERT_EQ(Import(kSelectorImportAudioSequential, file.context(), -777, 10, next, &field),
            kNoError);
  EXPECT_EQ(field, 0) << "selector 30 wrote this start into the record";
  EXPECT_TRUE(DeliveredFrames(next, 0, 0, 10, expected, 1));

  // And it goes on from there, not from 110.
  ASSERT_EQ(Import(kSelectorImportAudioSequential, file.context(), -777, 10, next, &field),
            kNoError);
  EXPECT_EQ(field, 10);
  EXPECT_TRUE(DeliveredFrames(next, 0, 10, 10, expected, 1));
  file.Dispose();
}

}  // namespace
}  // namespace aiff_test
