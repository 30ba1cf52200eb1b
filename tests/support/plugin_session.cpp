#include "support/plugin_session.h"

#include <cstring>

#include "support/plugin.h"

namespace aiff_test {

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
  for (std::vector<float>& channel : storage_) channel.assign(channel.size(), pattern);
}

PluginSession::PluginSession(const std::filesystem::path& path, int32_t stream_index, bool get_info)
    : path_units_(path.u16string()) {
  const Plugin& plugin = Plugin::Shared();
  RecordBuffer open(file_open_record::kSize);
  open.Put<const void*>(file_open_record::kPath, path_units_.c_str());
  open.Put<const void*>(file_open_record::kPrivateData, nullptr);
  handle_.Put<int64_t>(file_handle_record::kHandle, -1);
  open_result_ = plugin.Call(kSelectorOpenFile, handle_.param(), open.param());
  context_ = open.Get<void*>(file_open_record::kPrivateData);
  if (open_result_ != 0 || !get_info) return;

  info_.Put<void*>(file_info_record::kPrivateData, context_);
  info_.Put<int32_t>(file_info_record::kStreamIndex, stream_index);
  info_result_ = plugin.Call(kSelectorGetInfo, 0, info_.param());
}

PluginSession::~PluginSession() {
  if (!disposed_) Dispose();
}

bool PluginSession::described() const {
  return open_result_ == 0 && (info_result_ == 0 || info_result_ == 18 || info_result_ == 19);
}

int32_t PluginSession::Import(int64_t position, uint32_t frame_count, float* const* buffers) const {
  RecordBuffer record(audio_import_record::kSize);
  record.Put<int64_t>(audio_import_record::kPosition, position);
  record.Put<uint32_t>(audio_import_record::kFrameCount, frame_count);
  record.Put<const void*>(audio_import_record::kBuffers, buffers);
  record.Put<void*>(audio_import_record::kPrivateData, context_);
  return Plugin::Shared().Call(kSelectorImportAudio, 0, record.param());
}

int32_t PluginSession::ImportSequential(uint32_t frame_count, const ChannelBuffers& buffers,
                                        int64_t* position_field, int64_t position_before) const {
  RecordBuffer record(audio_import_record::kSize);
  record.Put<int64_t>(audio_import_record::kPosition, position_before);
  record.Put<uint32_t>(audio_import_record::kFrameCount, frame_count);
  record.Put<const void*>(audio_import_record::kBuffers, buffers.pointers());
  record.Put<void*>(audio_import_record::kPrivateData, context_);
  const int32_t result = Plugin::Shared().Call(kSelectorImportAudioSequential, 0, record.param());
  if (position_field != nullptr)
    *position_field = record.Get<int64_t>(audio_import_record::kPosition);
  return result;
}

int32_t PluginSession::ResetPosition() const {
  RecordBuffer record(audio_import_record::kSize);
  record.Put<void*>(audio_import_record::kPrivateData, context_);
  return Plugin::Shared().Call(kSelectorResetAudioPosition, 0, record.param());
}

int32_t PluginSession::Close() {
  return Plugin::Shared().Call(kSelectorCloseFile, handle_.param(), Param(context_));
}

int32_t PluginSession::Dispose() {
  disposed_ = true;
  return Plugin::Shared().Call(kSelectorDisposeFile, handle_.param(), Param(context_));
}

}  // namespace aiff_test
