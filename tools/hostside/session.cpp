/*
 * Drives the plug-in through one file's life by building records, passing them to Plugin::Call and
 * reading back what it wrote into them. FileSession keeps the handle, open and info records as
 * members: the context pointer that Open() leaves in the open record goes into every later
 * request, so Open() comes first. Import, sequential and reset requests share ImportRequest, which
 * builds a new record each time. Close() and Dispose() end the file, and the destructor does
 * whatever ending_ still asks for.
 */
#include "hostside/session.h"

#include <cstring>
#include <utility>

namespace hostside {

// Copies the bytes, because reading a float through an integer pointer is undefined in C++.
// Comparing bits also works for the NaN pattern, which as a float equals nothing, not even itself.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

ChannelBuffers::ChannelBuffers(uint32_t channels, uint32_t frames, uint32_t guard)
    : frames_(frames), storage_(channels, std::vector<float>(std::size_t{frames} + guard)) {
  for (std::vector<float>& channel : storage_) pointers_.push_back(channel.data());
  Refill();
}

uint32_t ChannelBuffers::bits(uint32_t channel, uint32_t entry) const {
  return FloatBits(storage_.at(channel).at(entry));
}

bool ChannelBuffers::guards_untouched() const {
  for (const std::vector<float>& channel : storage_) {
    for (std::size_t i = frames_; i < channel.size(); ++i) {
      if (FloatBits(channel[i]) != kPatternBits) return false;
    }
  }
  return true;
}

void ChannelBuffers::Refill() {
  const float pattern = BitsFloat(kPatternBits);
  // Each channel keeps its size, so no vector has to reallocate and the addresses in pointers_
  // still lead to the channels.
  for (std::vector<float>& channel : storage_) channel.assign(channel.size(), pattern);
}

int32_t ImportRequest(const Plugin& plugin, uint32_t selector, void* context, int64_t position,
                      uint32_t frame_count, float* const* buffers, int64_t* position_after) {
  RecordBuffer record = MakeAudioImportRecord(position, frame_count, buffers, context);
  const int32_t result = plugin.Call(selector, 0, record.param());
  // Copied back whatever the result was, so a caller sees the field after a refused request too.
  if (position_after != nullptr) {
    *position_after = record.Get<int64_t>(audio_import_record::kPosition);
  }
  return result;
}

// The open record borrows the text of path_units_, so that member has to be declared, and thus
// initialised, before open_.
FileSession::FileSession(const Plugin& plugin, std::u16string path_units)
    : plugin_(plugin),
      path_units_(std::move(path_units)),
      handle_(MakeFileHandleRecord(file_handle_record::kNoFile)),
      open_(MakeFileOpenRecord(path_units_.c_str(), nullptr)),
      info_(file_info_record::kSize) {}

FileSession::~FileSession() {
  if (disposed_) return;
  switch (ending_) {
    case Ending::kCloseAndDispose:
      Release();
      return;
    case Ending::kDispose:
      Dispose();
      return;
    case Ending::kNothing:
      return;
  }
}

int32_t FileSession::Open() {
  open_result_ = plugin_.Call(kSelectorOpenFile, handle_.param(), open_.param());
  return open_result_;
}

int32_t FileSession::GetInfo(int32_t stream_index, Fill fill) {
  // The whole record is replaced, so no field of a previously described stream can pass for this
  // one's.
  info_ = MakeFileInfoRecord(context(), stream_index, fill);
  info_result_ = plugin_.Call(kSelectorGetInfo, 0, info_.param());
  return info_result_;
}

int32_t FileSession::Import(int64_t position, uint32_t frame_count, float* const* buffers) const {
  return ImportRequest(plugin_, kSelectorImportAudio, context(), position, frame_count, buffers);
}

int32_t FileSession::ImportSequential(uint32_t frame_count, float* const* buffers,
                                      int64_t position_before, int64_t* position_after) const {
  return ImportRequest(plugin_, kSelectorImportAudioSequential, context(), position_before,
                       frame_count, buffers, position_after);
}

int32_t FileSession::ResetPosition() const {
  return ImportRequest(plugin_, kSelectorResetAudioPosition, context(), 0, 0, nullptr);
}

int32_t FileSession::Close() {
  return plugin_.Call(kSelectorCloseFile, handle_.param(), Param(context()));
}

int32_t FileSession::Dispose() {
  // Set before the call and whatever it answers, so the destructor never disposes a second time
  // after a failure.
  disposed_ = true;
  return plugin_.Call(kSelectorDisposeFile, handle_.param(), Param(context()));
}

int32_t FileSession::Release() {
  if (disposed_ || context() == nullptr) return kResultNoError;
  // Dispose runs even when close failed, and the close error wins: results 5 and 7 give 5, results
  // 0 and 7 give 7.
  const int32_t closed = Close();
  const int32_t disposed = Dispose();
  return closed != kResultNoError ? closed : disposed;
}

int32_t QueryTrim(const Plugin& plugin, void* context) {
  RecordBuffer record = MakeTrimQueryRecord(context);
  return plugin.Call(kSelectorQueryTrim, record.param(), 0);
}

int32_t TrimFile(const Plugin& plugin, const std::u16string& source,
                 const std::u16string& destination, uint32_t start, uint32_t count) {
  // The trim only tests the enable field for null.
  static const uint8_t kEnable = 1;
  // Both records hold bare pointers into the strings and kEnable, which therefore have to live
  // until the call returns.
  RecordBuffer source_record = MakeTrimSourceRecord(source.c_str());
  RecordBuffer trim = MakeTrimRecord(&kEnable, start, count, destination.c_str());
  return plugin.Call(kSelectorTrimFile, source_record.param(), trim.param());
}

}  // namespace hostside
