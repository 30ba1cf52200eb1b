// One file as the host handles it, through xImportEntry with real records:
// open (39), get-info (37) for a stream, positioned (25), continuing (25 with
// a negative position) and sequential (30) imports, reset (29), close (8) and
// dispose (9). Also the trim query (43) and the trim (44), and per-channel
// float buffers for imports to fill.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"

namespace hostside {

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
  const std::vector<float>& channel(uint32_t channel) const { return storage_.at(channel); }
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

// Selector 25 or 30 (or 29) with an import record naming `context`;
// `position_after`, if given, receives the record's position field after
// the call.
int32_t ImportRequest(const Plugin& plugin, uint32_t selector, void* context, int64_t position,
                      uint32_t frame_count, float* const* buffers,
                      int64_t* position_after = nullptr);

class FileSession {
 public:
  // What the destructor does with a file that Dispose() has not ended.
  enum class Ending {
    kCloseAndDispose,  // close and dispose, if the plug-in left a context
    kDispose,          // dispose only, whatever the open answered
    kNothing,
  };

  // A file that is not open yet; the path as NUL-terminated UTF-16.
  FileSession(const Plugin& plugin, std::u16string path_units);
  FileSession(const Plugin& plugin, const std::filesystem::path& path)
      : FileSession(plugin, path.u16string()) {}
  ~FileSession();
  // The open record points at the path text, so a session stays put.
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  void set_ending(Ending ending) { ending_ = ending; }

  // Selector 39 with the session's handle and open records. A second call
  // opens again with the context still in the private-data slot.
  int32_t Open();
  int32_t open_result() const { return open_result_; }

  // The plug-in's per-file context: what the private-data slot holds.
  void* context() const { return open_.GetPointer(file_open_record::kPrivateData); }
  // The handle record's field, which the plug-in writes and the host may set.
  int64_t handle() const { return handle_.Get<int64_t>(file_handle_record::kFileHandle); }
  void set_handle(int64_t value) { handle_.Put<int64_t>(file_handle_record::kFileHandle, value); }

  // Selector 37 for `stream_index` into a fresh record, kept as info().
  int32_t GetInfo(int32_t stream_index = 0, Fill fill = Fill::kZero);
  int32_t info_result() const { return info_result_; }
  const RecordBuffer& info() const { return info_; }
  uint32_t channels() const { return info_.Get<uint32_t>(file_info_record::kChannels); }
  float sample_rate() const { return info_.Get<float>(file_info_record::kSampleRate); }
  uint32_t format() const { return info_.Get<uint32_t>(file_info_record::kSampleFormat); }
  int64_t frames() const { return info_.Get<int64_t>(file_info_record::kFrameCount); }
  // Whether open succeeded and the last get-info described the file.
  bool described() const { return open_result_ == kResultNoError && Described(info_result_); }

  // Selector 25 from `position` (negative: where the last import ended).
  int32_t Import(int64_t position, uint32_t frame_count, float* const* buffers) const;
  int32_t Import(int64_t position, uint32_t frame_count, const ChannelBuffers& buffers) const {
    return Import(position, frame_count, buffers.pointers());
  }
  // Selector 30. The record's position field starts as `position_before`, so
  // that a caller can see whether the plug-in wrote it; `position_after`
  // receives it after the call.
  int32_t ImportSequential(uint32_t frame_count, float* const* buffers, int64_t position_before = 0,
                           int64_t* position_after = nullptr) const;
  int32_t ImportSequential(uint32_t frame_count, const ChannelBuffers& buffers,
                           int64_t position_before = 0, int64_t* position_after = nullptr) const {
    return ImportSequential(frame_count, buffers.pointers(), position_before, position_after);
  }
  // Selector 29.
  int32_t ResetPosition() const;

  // Selectors 8 and 9. After Dispose() the destructor does nothing.
  int32_t Close();
  int32_t Dispose();
  // Close and dispose if the plug-in left a context; the first result that
  // is not 0.
  int32_t Release();

  const Plugin& plugin() const { return plugin_; }

 private:
  const Plugin& plugin_;
  std::u16string path_units_;
  RecordBuffer handle_;
  RecordBuffer open_;
  RecordBuffer info_;
  int32_t open_result_ = kNotRun;
  int32_t info_result_ = kNotRun;
  bool disposed_ = false;
  Ending ending_ = Ending::kCloseAndDispose;

  static constexpr int32_t kNotRun = -1000;
};

// Selector 43: may the file with this context be trimmed?
int32_t QueryTrim(const Plugin& plugin, void* context);

// Selector 44: a trimmed copy of frames [start, start + count) of `source`
// in a new file `destination`; both paths as NUL-terminated UTF-16.
int32_t TrimFile(const Plugin& plugin, const std::u16string& source,
                 const std::u16string& destination, uint32_t start, uint32_t count);
inline int32_t TrimFile(const Plugin& plugin, const std::filesystem::path& source,
                        const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  return TrimFile(plugin, source.u16string(), destination.u16string(), start, count);
}

}  // namespace hostside
