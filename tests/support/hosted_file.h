// A host's file step by step, for the tests of open, close, dispose and
// get-info: each selector on its own, the handle field in the test's hands, and
// get-info records filled with a pattern so that every byte the plug-in wrote
// shows. Builds on hostside's file session; nothing here includes the
// plug-in's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/holdings.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace aiff_test {

constexpr int64_t kNoFileHandle = file_handle_record::kNoFile;
// The FileInfoRecord's fields, as the tests of get-info name them.
constexpr std::size_t kInfoVersion = file_info_record::kField0;   // u16, 256
constexpr std::size_t kInfoZero = file_info_record::kField194;    // u32, 0
constexpr std::size_t kInfoMarker = file_info_record::kField736;  // u8, 1
constexpr std::size_t kInfoChannels = file_info_record::kChannels;
constexpr std::size_t kInfoRate = file_info_record::kSampleRate;
constexpr std::size_t kInfoFormat = file_info_record::kSampleFormat;
constexpr std::size_t kInfoFrames = file_info_record::kFrameCount;

// The bytes of each field of the FileInfoRecord that get-info may write.
inline const ByteRange kVersionBytes{kInfoVersion, kInfoVersion + 2};
inline const ByteRange kChannelBytes{kInfoChannels, kInfoChannels + 4};
inline const ByteRange kRateBytes{kInfoRate, kInfoRate + 4};
inline const ByteRange kFormatBytes{kInfoFormat, kInfoFormat + 4};
inline const ByteRange kFrameBytes{kInfoFrames, kInfoFrames + 8};
inline const ByteRange kZeroBytes{kInfoZero, kInfoZero + 4};
inline const ByteRange kMarkerBytes{kInfoMarker, kInfoMarker + 1};

inline uint32_t Bits(float value) { return FloatBits(value); }

inline bool Unchanged(const RecordBuffer& before, const RecordBuffer& after, ByteRange range) {
  return before.Bytes(range.begin, range.end - range.begin) ==
         after.Bytes(range.begin, range.end - range.begin);
}

// One file as the host holds it, step by step: each selector only when the
// test sends it, and nothing at the end. Stays where it is constructed, since
// the open record points at the path.
class HostedFile : public FileSession {
 public:
  explicit HostedFile(const std::filesystem::path& path) : HostedFile(path.u16string()) {}
  explicit HostedFile(std::u16string path_text)
      : FileSession(Plugin::Shared(), std::move(path_text)) {
    set_ending(Ending::kNothing);
  }
};

// A FileInfoRecord filled with a pattern, naming `context` and `stream`.
inline RecordBuffer InfoRecord(void* context, int32_t stream = 0) {
  return MakeFileInfoRecord(context, stream, Fill::kPattern);
}

inline int32_t GetInfo(RecordBuffer& record) {
  return Plugin::Shared().Call(kSelectorGetInfo, 0, record.param());
}

// A get-info call on a file opened for it, with the record before and after.
struct Description {
  int32_t result = 0;
  RecordBuffer before = RecordBuffer(file_info_record::kSize);
  RecordBuffer after = RecordBuffer(file_info_record::kSize);

  uint32_t channels() const { return after.Get<uint32_t>(kInfoChannels); }
  uint32_t rate_bits() const { return after.Get<uint32_t>(kInfoRate); }
  uint32_t format() const { return after.Get<uint32_t>(kInfoFormat); }
  int64_t frames() const { return after.Get<int64_t>(kInfoFrames); }
};

inline Description DescribeOpen(HostedFile& file, int32_t stream = 0) {
  Description description;
  description.before = InfoRecord(file.context(), stream);
  description.after = description.before;
  description.result = GetInfo(description.after);
  return description;
}

// Opens the file, describes stream `stream`, and disposes of the file.
inline Description Describe(const std::filesystem::path& path, int32_t stream = 0) {
  HostedFile file(path);
  file.Open();
  Description description = DescribeOpen(file, stream);
  file.Dispose();
  return description;
}

// Selector 25 or 30 for `frames` frames into `buffers`; `position_field`
// receives the record's position field afterwards.
inline int32_t Import(uint32_t selector, void* context, int64_t position, uint32_t frames,
                      const ChannelBuffers& buffers, int64_t* position_field = nullptr) {
  return ImportRequest(Plugin::Shared(), selector, context, position, frames, buffers.pointers(),
                       position_field);
}

}  // namespace aiff_test
