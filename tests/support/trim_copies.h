// The trim (selector 44) as the trim tests and the peer tests run it: records
// that hold the trim's fields and a pattern elsewhere, a watch on the
// foundation's calls and holdings, the plain sources, and the copies of every
// sample format that are read back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/bytes.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/records.h"

namespace aiff_test {

// The trim's records (hostside's layouts) are exactly as long as their last
// field, so that a read past them shows under the sanitizers.
static_assert(trim_query_record::kSize == trim_query_record::kEnd);
static_assert(trim_source_record::kSize == trim_source_record::kEnd);
static_assert(trim_record::kSize == trim_record::kEnd);

// Where the copy's fields lie when the source's COMM chunk has 18 bytes.
inline constexpr std::size_t kCopyFormSize = 4;
inline constexpr std::size_t kCopyCommFrames = 22;
inline constexpr std::size_t kCopySsnd = 38;
inline constexpr std::size_t kCopyData = 54;

inline constexpr uint32_t kPieceFrames = 65536;

// The foundation's calls from construction on, and a check that what it
// holds is back to what it was.
class FileWatch {
 public:
  FileWatch() : before_(CurrentHoldings()) { foundation_control::ResetCallCounts(); }
  static foundation_control::Counters Calls() { return foundation_control::GetCounters(); }
  void ExpectNothingLeft() const { EXPECT_EQ(CurrentHoldings(), before_) << "left behind"; }

 private:
  Holdings before_;
};

// Selector 44 through `plugin` with records that hold the trim's fields and
// a pattern in every other byte; the plug-in writes into neither record.
inline int32_t TrimThrough(const hostside::Plugin& plugin, const std::filesystem::path& source,
                           const std::filesystem::path& destination, uint32_t start,
                           uint32_t count) {
  const std::u16string source_units = source.u16string();
  const std::u16string destination_units = destination.u16string();
  static const uint8_t gate = 1;
  RecordBuffer source_record = MakeTrimSourceRecord(source_units.c_str(), Fill::kPattern);
  RecordBuffer trim_record =
      MakeTrimRecord(&gate, start, count, destination_units.c_str(), Fill::kPattern);
  const RecordBuffer source_before = source_record;
  const RecordBuffer trim_before = trim_record;
  const int32_t result = plugin.Call(kSelectorTrimFile, source_record.param(), trim_record.param());
  EXPECT_TRUE(ChangedRanges(source_before, source_record).empty()) << "TrimSourceRecord written";
  EXPECT_TRUE(ChangedRanges(trim_before, trim_record).empty()) << "TrimRecord written";
  return result;
}

// The same through the shared plug-in.
inline int32_t Trim(const std::filesystem::path& source, const std::filesystem::path& destination,
                    uint32_t start, uint32_t count) {
  return TrimThrough(Plugin::Shared(), source, destination, start, count);
}

// What a destination that already exists holds before a trim: longer than any
// copy below that is compared with it, so that a leftover byte shows.
inline aiffwriter::Bytes OldDestination() { return aiffwriter::Bytes(300000, 0xEE); }

// A plain AIFF file: 18-byte COMM, SSND with offset 0.
inline aiffwriter::Bytes Plain(int16_t channels, uint32_t frames, int16_t bits, double rate,
                               const aiffwriter::Bytes& data, const std::string& form = "AIFF") {
  return aiffwriter::AiffBuilder(form).Comm(channels, frames, bits, rate).Ssnd(data).Build();
}
// A source of 24-bit stereo, with a chunk before COMM so that the header walks
// take more than one step, for ranges that need one or two pieces.
inline aiffwriter::Bytes LargeSource() {
  return aiffwriter::AiffBuilder()
      .Chunk("MARK", Ramp(6, 1))
      .Comm(2, kPieceFrames + 4, 24, 48000)
      .Ssnd(Ramp((kPieceFrames + 4) * 6, 2))
      .Build();
}

struct RoundTripCase {
  const char* name;
  aiffwriter::Bytes source;
  uint32_t start;
  uint32_t count;
};

// Big-endian float samples of a ramp through [-1, 1), with a few values
// outside it as fl32 files may hold.
inline aiffwriter::Bytes FloatData(std::size_t samples) {
  std::vector<float> values(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    values[i] = static_cast<float>(static_cast<double>(i % 2001) / 1000.0 - 1.0);
  }
  if (samples > 3) values[3] = 1.5f;
  return aiffwriter::EncodeFloat32Big(values);
}

// Copies of each sample format, ranges that cross the plug-in's read blocks
// and the trim's 65536-frame pieces.
inline std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"8-bit mono, odd length", aiffwriter::MakePcmFile(1, 20001, 8, 8000), 3, 19997},
      {"12-bit mono", aiffwriter::MakePcmFile(1, 10000, 12, 22050), 111, 5000},
      {"16-bit stereo", aiffwriter::MakePcmFile(2, 30000, 16, 44100), 10, 20000},
      {"24-bit stereo, two pieces", aiffwriter::MakePcmFile(2, 70000, 24, 48000), 1234, 65537},
      {"32-bit, 3 channels", aiffwriter::MakePcmFile(3, 9000, 32, 96000), 4000, 4999},
      {"AIFF-C NONE, 16-bit stereo", aiffwriter::MakePcmFile(2, 30000, 16, 44100, true), 500,
       12345},
      {"AIFF-C NONE named, 24-bit mono",
       aiffwriter::AiffBuilder("AIFC")
           .CommC(1, 20000, 24, 44100, "NONE", "not compressed")
           .Ssnd(Slice(aiffwriter::MakePcmFile(1, 20000, 24, 44100), 54, 60000))
           .Build(),
       7, 15000},
      {"AIFF-C fl32 stereo",
       aiffwriter::AiffBuilder("AIFC")
           .CommC(2, 20000, 32, 44100, "fl32", "32-bit floating point")
           .Ssnd(FloatData(40000))
           .Build(),
       3, 12000},
  };
}

}  // namespace aiff_test
