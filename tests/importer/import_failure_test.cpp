// Import requests whose block read fails: a failed seek, a failed read (its
// negative result handed on), a read that brings no whole frame, and a file
// cut short of its frame count. Each leaves the frames delivered before the
// failure in the buffers, writes no silence, keeps the position where the
// last successful import left it, and the file still reads afterwards. Faults
// come from the foundation stand-in; nothing leaks once the file is disposed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/expected_samples.h"
#include "support/holdings.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

using foundation_control::FaultOp;
using foundation_control::GetCounters;

struct Fault {
  const char* name;
  std::function<void()> arm;  // arms a fault of the next file operation
  int32_t result;             // what the import answers
};

// The faults hit the first operation after arming, which is the seek or the
// read of the block fill at 8192.
const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"seek fails", [] { foundation_control::ArmFailure(FaultOp::kSeek, 1, -9); }, -1},
      {"read fails", [] { foundation_control::ArmFailure(FaultOp::kRead, 1, -42); }, -42},
      {"read fails with -1", [] { foundation_control::ArmFailure(FaultOp::kRead, 1, -1); }, -1},
      {"read brings less than a frame", [] { foundation_control::ArmShortRead(1, 3); }, 38},
      {"read brings nothing", [] { foundation_control::ArmShortRead(1, 0); }, 38},
  };
  return faults;
}

std::filesystem::path StereoFile(const std::string& name, uint32_t frames,
                                 std::vector<uint32_t>& expected) {
  const std::filesystem::path path = TempPath(name);
  aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, frames, 16, 44100.0));
  expected = PcmFileBits(2, frames, 16);
  return path;
}

TEST(ImportFailure, FailedFillAtSelector25) {
  std::vector<uint32_t> expected;
  const std::filesystem::path path = StereoFile("stereo.aif", 20000, expected);
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(fault.name);
    DisarmAtExit disarm;
    const Holdings before = CurrentHoldings();
    {
      PluginSession session(path);
      ASSERT_EQ(session.info_result(), 0);
      // Holds the block [0, 8192); the position is 100.
      ASSERT_EQ(session.Import(0, 100, ChannelBuffers(2, 100)), 0);

      // 192 frames come from the block held, then the fill at 8192 fails.
      ChannelBuffers buffers(2, 1000);
      fault.arm();
      EXPECT_EQ(session.Import(8000, 1000, buffers), fault.result);
      foundation_control::DisarmFaults();
      EXPECT_TRUE(DeliveredFrames(buffers, 0, 8000, 192, expected, 2));
      EXPECT_TRUE(Untouched(buffers, 192, 808));  // no silence either
      EXPECT_TRUE(buffers.guards_untouched());

      // The position is still 100, and the file reads again.
      ChannelBuffers next(2, 10);
      ASSERT_EQ(session.Import(-1, 10, next), 0);
      EXPECT_TRUE(DeliveredFrames(next, 0, 100, 10, expected, 2));
      ASSERT_EQ(session.Import(8192, 10, next), 0);
      EXPECT_TRUE(DeliveredFrames(next, 0, 8192, 10, expected, 2));
    }
    EXPECT_EQ(CurrentHoldings(), before);
  }
}

TEST(ImportFailure, FailedFirstFillWritesNothing) {
  std::vector<uint32_t> expected;
  const std::filesystem::path path = StereoFile("stereo.aif", 20000, expected);
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(fault.name);
    DisarmAtExit disarm;
    PluginSession session(path);
    ChannelBuffers buffers(2, 100);
    fault.arm();
    EXPECT_EQ(session.Import(500, 100, buffers), fault.result);
    foundation_control::DisarmFaults();
    EXPECT_TRUE(Untouched(buffers, 0, 100));
    EXPECT_TRUE(buffers.guards_untouched());

    // A first sequential import that fails leaves the saved position at 0.
    fault.arm();
    EXPECT_EQ(session.ImportSequential(100, buffers), fault.result);
    foundation_control::DisarmFaults();
    EXPECT_TRUE(Untouched(buffers, 0, 100));
    int64_t field = -1;
    ASSERT_EQ(session.ImportSequential(100, buffers, &field), 0);
    EXPECT_EQ(field, 0);
    EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 100, expected, 2));
  }
}

TEST(ImportFailure, FailedFillAtSelector30KeepsTheSavedPosition) {
  std::vector<uint32_t> expected;
  const std::filesystem::path path = StereoFile("stereo.aif", 20000, expected);
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(fault.name);
    DisarmAtExit disarm;
    PluginSession session(path);
    int64_t field = 0;
    ASSERT_EQ(session.ImportSequential(100, ChannelBuffers(2, 100), &field), 0);

    // Frames 100 to 8191 come from the block held, then the fill fails; the
    // saved position takes the position of the last successful import.
    ChannelBuffers buffers(2, 10000);
    fault.arm();
    EXPECT_EQ(session.ImportSequential(10000, buffers, &field), fault.result);
    foundation_control::DisarmFaults();
    EXPECT_EQ(field, 100);
    EXPECT_TRUE(DeliveredFrames(buffers, 0, 100, 8092, expected, 2));
    EXPECT_TRUE(Untouched(buffers, 8092, 10000 - 8092));

    ChannelBuffers next(2, 10);
    ASSERT_EQ(session.ImportSequential(10, next, &field), 0);
    EXPECT_EQ(field, 100);
    EXPECT_TRUE(DeliveredFrames(next, 0, 100, 10, expected, 2));
  }
}

TEST(ImportFailure, TruncatedFileStopsWhereItsDataEnds) {
  // The COMM chunk promises 10000 frames, and so does the SSND chunk's size,
  // as a writer that stopped early leaves them; the file holds 5000.
  std::vector<int32_t> values;
  for (uint32_t f = 0; f < 5000; ++f) {
    for (uint32_t c = 0; c < 2; ++c) values.push_back(aiffwriter::TestSample(f, c, 16));
  }
  aiffwriter::Bytes data(8, 0);  // the offset and block size fields
  const aiffwriter::Bytes samples = aiffwriter::EncodeBigEndian(values, 2);
  data.insert(data.end(), samples.begin(), samples.end());
  const std::filesystem::path path = TempPath("truncated.aif");
  aiffwriter::WriteFile(path, aiffwriter::AiffBuilder("AIFF")
                                  .Comm(2, 10000, 16, 44100.0)
                                  .Chunk("SSND", data, 8 + 10000 * 4)
                                  .Build());
  const std::vector<uint32_t> expected = PcmFileBits(2, 5000, 16);
  const Holdings before = CurrentHoldings();
  {
    PluginSession session(path);
    ASSERT_EQ(session.info_result(), 0);
    ASSERT_EQ(session.frames(), 10000);

    // The fill at 4000 reads the 1000 frames there are; the fill at 5000
    // reads none.
    ChannelBuffers buffers(2, 2000);
    foundation_control::ResetCallCounts();
    EXPECT_EQ(session.Import(4000, 2000, buffers), 38);
    EXPECT_EQ(GetCounters().reads, 2);
    EXPECT_TRUE(DeliveredFrames(buffers, 0, 4000, 1000, expected, 2));
    EXPECT_TRUE(Untouched(buffers, 1000, 1000));

    // No import has succeeded, so a continuing request starts at frame 0.
    ChannelBuffers next(2, 5);
    ASSERT_EQ(session.Import(-1, 5, next), 0);
    EXPECT_TRUE(DeliveredFrames(next, 0, 0, 5, expected, 2));

    // Requests inside the missing part fail without writing; the present
    // part still reads, also up to its last frame.
    ChannelBuffers missing(2, 10);
    EXPECT_EQ(session.Import(6000, 10, missing), 38);
    EXPECT_TRUE(Untouched(missing, 0, 10));
    ASSERT_EQ(session.Import(4990, 10, missing), 0);
    EXPECT_TRUE(DeliveredFrames(missing, 0, 4990, 10, expected, 2));
    // The position moved to 5000; continuing from there fails.
    EXPECT_EQ(session.Import(-1, 10, missing), 38);
  }
  EXPECT_EQ(CurrentHoldings(), before);
}

TEST(ImportFailure, FileLeftPartwayThroughAFrame) {
  // 100 whole frames and 3 bytes of a 4-byte frame: the partial frame is not
  // delivered; the request fails when it reaches it.
  std::vector<uint32_t> expected;
  aiffwriter::Bytes data = aiffwriter::EncodeBigEndian(
      [] {
        std::vector<int32_t> v;
        for (uint32_t f = 0; f < 100; ++f) {
          for (uint32_t c = 0; c < 2; ++c) v.push_back(aiffwriter::TestSample(f, c, 16));
        }
        return v;
      }(),
      2);
  data.insert(data.end(), {0x12, 0x34, 0x56});
  expected = PcmFileBits(2, 100, 16);
  // The SSND head (offset and block size 0), then the samples, with no pad
  // byte: the file ends right after the partial frame.
  aiffwriter::Bytes ssnd = data;
  ssnd.insert(ssnd.begin(), 8, 0);
  const std::filesystem::path path = TempPath("partial.aif");
  aiffwriter::WriteFile(path, aiffwriter::AiffBuilder("AIFF")
                                  .Comm(2, 101, 16, 44100.0)
                                  .Chunk("SSND", ssnd, std::nullopt, /*pad=*/false)
                                  .Build());
  PluginSession session(path);
  ChannelBuffers buffers(2, 101);
  EXPECT_EQ(session.Import(0, 101, buffers), 38);
  EXPECT_TRUE(DeliveredFrames(buffers, 0, 0, 100, expected, 2));
  EXPECT_TRUE(Untouched(buffers, 100, 1));
}

}  // namespace
}  // namespace aiff_test
