// A host's file step by step, for the tests of open, close, dispose and
// get-info: each selector on its own, the handle field in the test's hands, and
// get-info records filled with a pattern so that every byte the plug-in wrote
// shows. Builds on plugin_session.h; nothing here includes the plug-in's
// sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation_control/control.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace aiff_test {

enum : int32_t {
  kNoError = 0,
  kInvalidRequest = 1,
  kBadFile = 2,
  kMoreStreams = 18,
  kLastStream = 19,
  kUnsupportedCompression = 30,
  kNoFramesRead = 38,
};

constexpr int64_t kNoFileHandle = -1;
// FileInfoRecord fields beyond those of plugin_session.h.
constexpr std::size_t kInfoVersion = 0;   // u16, 256
constexpr std::size_t kInfoZero = 194;    // u32, 0
constexpr std::size_t kInfoMarker = 736;  // u8, 1
constexpr std::size_t kInfoChannels = file_info_record::kChannels;
constexpr std::size_t kInfoRate = file_info_record::kSampleRate;
constexpr std::size_t kInfoFormat = file_info_record::kFormat;
constexpr std::size_t kInfoFrames = file_info_record::kFrames;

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

// The foundation counts that every open, close and dispose must bring back.
struct Holdings {
  int64_t file_objects_alive;
  int64_t files_open;
  int64_t small_blocks_outstanding;
  bool operator==(const Holdings&) const = default;
};

inline Holdings CurrentHoldings() {
  const foundation_control::Counters counters = foundation_control::GetCounters();
  return {counters.file_objects_alive, counters.files_open, counters.small_blocks_outstanding};
}

inline std::ostream& operator<<(std::ostream& out, const Holdings& h) {
  return out << "{file objects " << h.file_objects_alive << ", open " << h.files_open
             << ", small blocks " << h.small_blocks_outstanding << "}";
}

// Switches the host's multiple-sequences feature for one scope.
class MultipleSequences {
 public:
  explicit MultipleSequences(bool on) { foundation_control::SetMultipleSequences(on); }
  ~MultipleSequences() { foundation_control::SetMultipleSequences(false); }
  MultipleSequences(const MultipleSequences&) = delete;
  MultipleSequences& operator=(const MultipleSequences&) = delete;
};

// Writes `bytes` to a file of the current test's and returns its path.
template <class Bytes>
std::filesystem::path WriteFixture(const std::string& name, const Bytes& bytes) {
  const std::filesystem::path path = TempPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One file as the host holds it: its handle record, its open record with the
// private-data slot, and its path text. Stays where it is constructed, since
// the open record points at the path.
class HostedFile {
 public:
  explicit HostedFile(const std::filesystem::path& path) : path_(path.u16string()) {}
  explicit HostedFile(std::u16string path_text) : path_(std::move(path_text)) {}
  HostedFile(const HostedFile&) = delete;
  HostedFile& operator=(const HostedFile&) = delete;

  int32_t Open() {
    open_.Put<const void*>(file_open_record::kPath, path_.c_str());
    return Plugin::Shared().Call(kSelectorOpenFile, handle_.param(), open_.param());
  }
  int32_t Close() {
    return Plugin::Shared().Call(kSelectorCloseFile, handle_.param(), Param(context()));
  }
  int32_t Dispose() {
    return Plugin::Shared().Call(kSelectorDisposeFile, handle_.param(), Param(context()));
  }

  void* context() const { return open_.Get<void*>(file_open_record::kPrivateData); }
  int64_t handle() const { return handle_.Get<int64_t>(0); }
  void set_handle(int64_t value) { handle_.Put<int64_t>(0, value); }

 private:
  std::u16string path_;
  RecordBuffer handle_ = RecordBuffer(file_handle_record::kSize);
  RecordBuffer open_ = RecordBuffer(file_open_record::kSize);
};

// A FileInfoRecord filled with a pattern, naming `context` and `stream`.
inline RecordBuffer InfoRecord(void* context, int32_t stream = 0) {
  RecordBuffer record = RecordBuffer::Pattern(file_info_record::kSize);
  record.Put<const void*>(file_info_record::kPrivateData, context);
  record.Put<int32_t>(file_info_record::kStreamIndex, stream);
  return record;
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
  RecordBuffer record(audio_import_record::kSize);
  record.Put<int64_t>(audio_import_record::kPosition, position);
  record.Put<uint32_t>(audio_import_record::kFrameCount, frames);
  record.Put<const void*>(audio_import_record::kBuffers, buffers.pointers());
  record.Put<const void*>(audio_import_record::kPrivateData, context);
  const int32_t result = Plugin::Shared().Call(selector, 0, record.param());
  if (position_field != nullptr) {
    *position_field = record.Get<int64_t>(audio_import_record::kPosition);
  }
  return result;
}

}  // namespace aiff_test
