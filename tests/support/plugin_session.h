// One file as the host handles it: open (39) and get-info (37) through
// xImportEntry with real records, import requests (25, 30, 29), and close (8)
// and dispose (9) at the end. Also the per-channel float buffers that import
// requests fill. Written from the host ABI's record layouts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/records.h"

namespace aiff_test {

// Selector numbers and result codes of the host ABI that sessions use.
enum : uint32_t {
  kSelectorCloseFile = 8,
  kSelectorDisposeFile = 9,
  kSelectorImportAudio = 25,
  kSelectorResetAudioPosition = 29,
  kSelectorImportAudioSequential = 30,
  kSelectorGetInfo = 37,
  kSelectorOpenFile = 39,
};

// Byte offsets of the host records (packed, little-endian, 8-byte pointers).
namespace file_handle_record {
constexpr std::size_t kHandle = 0;  // int64; -1: no file open
constexpr std::size_t kSize = 16;
}  // namespace file_handle_record
namespace file_open_record {
constexpr std::size_t kPath = 12;         // pointer to NUL-terminated UTF-16
constexpr std::size_t kPrivateData = 36;  // pointer: the plug-in's context
constexpr std::size_t kSize = 64;
}  // namespace file_open_record
namespace file_info_record {
constexpr std::size_t kChannels = 174;     // uint32
constexpr std::size_t kSampleRate = 178;   // float
constexpr std::size_t kFormat = 182;       // uint32 sample format code
constexpr std::size_t kFrames = 186;       // int64
constexpr std::size_t kPrivateData = 198;  // pointer: the plug-in's context
constexpr std::size_t kStreamIndex = 215;  // int32
constexpr std::size_t kSize = 1024;
}  // namespace file_info_record
namespace audio_import_record {
constexpr std::size_t kPosition = 0;      // int64
constexpr std::size_t kFrameCount = 8;    // uint32
constexpr std::size_t kBuffers = 12;      // pointer to one float pointer per channel
constexpr std::size_t kPrivateData = 20;  // pointer: the plug-in's context
constexpr std::size_t kSize = 28;
}  // namespace audio_import_record

// One float buffer per output channel, each `frames` long plus `guard`
// entries past the end, all pre-filled with a pattern that no import writes
// (a NaN with a payload), so that untouched entries can be told apart.
class ChannelBuffers {
 public:
  static constexpr uint32_t kPatternBits = 0x7FA5A5A5;

  ChannelBuffers(uint32_t channels, uint32_t frames, uint32_t guard = 4);

  // The array of channel pointers the import record points to.
  float* const* pointers() const { return pointers_.data(); }
  uint32_t channels() const { return static_cast<uint32_t>(storage_.size()); }
  uint32_t frames() const { return frames_; }

  float at(uint32_t channel, uint32_t entry) const { return storage_[channel][entry]; }
  // The bits of an entry, for bit-for-bit comparisons.
  uint32_t bits(uint32_t channel, uint32_t entry) const;
  // Whether the entry still holds the pattern.
  bool untouched(uint32_t channel, uint32_t entry) const {
    return bits(channel, entry) == kPatternBits;
  }
  // Whether every guard entry past `frames` still holds the pattern.
  bool guards_untouched() const;
  // Refills every entry with the pattern.
  void Refill();

 private:
  uint32_t frames_;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

// The bits of a float.
uint32_t FloatBits(float value);
// The float with these bits.
float BitsFloat(uint32_t bits);

class PluginSession {
 public:
  // Opens `path` (selector 39) and, if that succeeds and `get_info` is set,
  // runs get-info (37) asking for `stream_index`. The results are in
  // open_result() and info_result().
  explicit PluginSession(const std::filesystem::path& path, int32_t stream_index = 0,
                         bool get_info = true);
  // Closes and disposes of the file unless Dispose() ran.
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  int32_t open_result() const { return open_result_; }
  int32_t info_result() const { return info_result_; }
  // Whether open succeeded and get-info answered 0, 18 or 19.
  bool described() const;

  // The plug-in's per-file context (the private-data slot after open).
  void* context() const { return context_; }
  // The get-info record as the plug-in left it.
  const RecordBuffer& info() const { return info_; }
  uint32_t channels() const { return info_.Get<uint32_t>(file_info_record::kChannels); }
  int64_t frames() const { return info_.Get<int64_t>(file_info_record::kFrames); }
  uint32_t format() const { return info_.Get<uint32_t>(file_info_record::kFormat); }

  // Selector 25 from `position` for `frame_count` frames into `buffers`.
  int32_t Import(int64_t position, uint32_t frame_count, float* const* buffers) const;
  int32_t Import(int64_t position, uint32_t frame_count, const ChannelBuffers& buffers) const {
    return Import(position, frame_count, buffers.pointers());
  }
  // Selector 30 for `frame_count` frames; `position_field` receives what the
  // record's position field holds afterwards. The field starts as
  // `position_before`, so that a test can see whether it was written.
  int32_t ImportSequential(uint32_t frame_count, const ChannelBuffers& buffers,
                           int64_t* position_field = nullptr, int64_t position_before = -777) const;
  // Selector 29.
  int32_t ResetPosition() const;

  // Selectors 8 and 9; Dispose() makes the destructor do nothing.
  int32_t Close();
  int32_t Dispose();

 private:
  std::u16string path_units_;
  RecordBuffer handle_{file_handle_record::kSize};
  RecordBuffer info_{file_info_record::kSize};
  void* context_ = nullptr;
  int32_t open_result_ = -1000;
  int32_t info_result_ = -1000;
  bool disposed_ = false;
};

}  // namespace aiff_test
