#include "audio/audio_handler.h"

#include <algorithm>
#include <cstring>

#include "audio/convert.h"
#include "audio/sample_store.h"
#include "common/results.h"

namespace aiff {
namespace {

float* ChannelBuffer(const void* buffers, uint32_t channel) {
  float* buffer;
  std::memcpy(&buffer,
              static_cast<const unsigned char*>(buffers) + std::size_t{channel} * sizeof buffer,
              sizeof buffer);
  return buffer;
}

}  // namespace

void AudioHandler::SetChannels(uint32_t file_channels, uint32_t output_channels) {
  file_channel_count_ = file_channels;
  output_channel_count_ = output_channels;
  channel_map_.resize(output_channels);
  const uint32_t shared = std::min(file_channels, output_channels);
  for (uint32_t i = 0; i < output_channels; ++i) {
    channel_map_[i] = i < shared ? static_cast<int32_t>(i) : -1;
  }
  map_in_use_ = false;
}

void AudioHandler::SelectSingleChannel(int32_t channel) {
  output_channel_count_ = 1;
  channel_map_.assign(1, channel);
  map_in_use_ = true;
}

void AudioHandler::SetBlockSize(uint32_t block_bytes) {
  raw_block_.assign(block_bytes, 0);
  block_start_ = kNoBlockStart;
  holds_block_ = false;
  const uint32_t frame_bytes = bytes_per_sample_ * file_channel_count_;
  frames_per_block_ = frame_bytes == 0 ? 0 : block_bytes / frame_bytes;
  current_position_ = -1;
  samples_per_block_ = frames_per_block_ * file_channel_count_;
}

uint32_t AudioHandler::BlockCapacity() const {
  return file_channel_count_ == 0 ? 0 : samples_per_block_ / file_channel_count_;
}

int32_t AudioHandler::FillBlock(int64_t position, void* context) {
  return Fill(position, context, BlockCapacity());
}

int32_t AudioHandler::FillBlock(int64_t position, void* context, uint32_t frames_needed) {
  const uint32_t capacity = BlockCapacity();
  const uint32_t width = SampleWidth(sample_format_);
  const uint64_t frame_bytes = uint64_t{bytes_per_sample_} * file_channel_count_;
  if ((width != 0 && width != bytes_per_sample_) || frame_bytes == 0) {
    return Fill(position, context, capacity);
  }
  const auto minimum = static_cast<uint32_t>((kMinimumReadBytes + frame_bytes - 1) / frame_bytes);
  return Fill(position, context, std::min(capacity, std::max(frames_needed, minimum)));
}

int32_t AudioHandler::Fill(int64_t position, void* context, uint32_t frames_wanted) {
  // At the data end the read asks for nothing and brings no frame, as at the
  // end of the file; it still goes through the callback, so that a closed
  // file answers as it does everywhere else.
  if (position > data_end_ - int64_t{frames_wanted}) {
    frames_wanted = position >= data_end_ ? 0 : static_cast<uint32_t>(data_end_ - position);
  }
  block_start_ = position;
  holds_block_ = false;
  converted_samples_ = 0;
  uint32_t frames_read = 0;
  const int32_t result =
      read_callback_ == nullptr
          ? -1
          : read_callback_(context, this, position, frames_wanted, raw_block_.data(), &frames_read);
  frames_per_block_ = result == 0 ? std::min(frames_read, frames_wanted) : 0;
  if (frames_per_block_ == 0) return result != 0 ? result : ResultNoFramesRead;

  // Nothing is converted here: the samples stay raw until a delivery takes
  // them, each converted once, straight into the host's buffer.
  block_format_ = FindFormat(sample_format_);
  block_width_ = block_format_ == nullptr ? 0 : block_format_->width;
  if (block_format_ != nullptr) {
    converted_samples_ = std::min(frames_per_block_ * file_channel_count_,
                                  static_cast<uint32_t>(raw_block_.size()) / block_width_);
    block_convert_ = PickConverter(*block_format_);
    block_split_ = PickSplit(*block_format_, file_channel_count_);
    block_channel_ = PickChannel(*block_format_, file_channel_count_);
  }
  holds_block_ = true;
  return ResultNoError;
}

void AudioHandler::DeliverFrames(const void* buffers, int64_t& position, uint32_t& remaining,
                                 uint32_t& delivered) const {
  if (!holds_block_) return;
  const int64_t block_end = block_start_ + frames_per_block_;
  if (position < block_start_ || position >= block_end) return;
  uint32_t count = remaining;
  if (position + remaining >= block_end) count = static_cast<uint32_t>(block_end - position);

  if (count != 0 && output_channel_count_ != 0) {
    const std::size_t first =
        static_cast<std::size_t>(position - block_start_) * file_channel_count_;
    switch (ChoosePath(first, count)) {
      case Path::kSilence:
        DeliverSilence(buffers, count, delivered);
        break;
      case Path::kSampleBySample:
        DeliverSampleBySample(buffers, first, count, delivered);
        break;
      case Path::kWholeFrames:
        DeliverWholeFrames(buffers, first, count, delivered);
        break;
      case Path::kOwnChannel:
        DeliverOwnChannels(buffers, first, count, delivered);
        break;
      case Path::kTile:
        DeliverThroughTile(buffers, first, count, delivered);
        break;
    }
  }
  remaining -= count;
  position += count;
  delivered += count;
}

AudioHandler::Path AudioHandler::ChoosePath(std::size_t first, uint32_t count) const {
  if (converted_samples_ == 0) return Path::kSilence;
  if (first + std::size_t{count} * file_channel_count_ > converted_samples_) {
    return Path::kSampleBySample;
  }
  // Without the map every output channel is the file channel of its index.
  const bool every_channel = !map_in_use_ && output_channel_count_ == file_channel_count_;
  if (every_channel && (file_channel_count_ == 1 || block_split_ != nullptr)) {
    return Path::kWholeFrames;
  }
  if (output_channel_count_ == 1) return Path::kOwnChannel;
  return Path::kTile;
}

int32_t AudioHandler::SourceChannel(uint32_t output) const {
  const int32_t channel = map_in_use_ ? channel_map_[output] : static_cast<int32_t>(output);
  return channel < 0 || static_cast<uint32_t>(channel) >= file_channel_count_ ? -1 : channel;
}

// A block of a code that does not convert: 0.0 in every buffer.
void AudioHandler::DeliverSilence(const void* buffers, uint32_t count, uint32_t delivered) const {
  for (uint32_t o = 0; o < output_channel_count_; ++o) {
    StoreSilence(ChannelBuffer(buffers, o) + delivered, count);
  }
}

// Every file channel to the output of its index, in one pass over the
// frames: mono through the converter, 2 to kMaxSplitChannels channels through
// the split kernel, each straight into the host's buffers.
void AudioHandler::DeliverWholeFrames(const void* buffers, std::size_t first, uint32_t count,
                                      uint32_t delivered) const {
  const uint8_t* frames = raw_block_.data() + first * block_width_;
  if (file_channel_count_ == 1)
    return block_convert_(frames, ChannelBuffer(buffers, 0) + delivered, count);
  float* out[kMaxSplitChannels];
  for (uint32_t c = 0; c < file_channel_count_; ++c) out[c] = ChannelBuffer(buffers, c) + delivered;
  block_split_(frames, out, count);
}

// A mono stream: each output converts its own channel's samples and no
// other's, by the channel kernel of the file's layout where there is one.
void AudioHandler::DeliverOwnChannels(const void* buffers, std::size_t first, uint32_t count,
                                      uint32_t delivered) const {
  const std::size_t frame_bytes = std::size_t{file_channel_count_} * block_width_;
  for (uint32_t o = 0; o < output_channel_count_; ++o) {
    float* out = ChannelBuffer(buffers, o) + delivered;
    const int32_t channel = SourceChannel(o);
    if (channel < 0) {
      StoreSilence(out, count);
      continue;
    }
    const uint8_t* samples =
        raw_block_.data() + (first + static_cast<std::size_t>(channel)) * block_width_;
    if (block_channel_ != nullptr) {
      block_channel_(samples, out, count);
    } else {
      ConvertChannel(*block_format_, samples, frame_bytes, out, count);
    }
  }
}

// Any other layout (more than kMaxSplitChannels channels, codes without split
// kernels, outputs that are not the file's channels in order): the frames are converted a tile at a
// time into a buffer small enough to stay in the first-level cache, and each output channel takes
// its samples from there in one strided pass.
void AudioHandler::DeliverThroughTile(const void* buffers, std::size_t first, uint32_t count,
                                      uint32_t delivered) const {
  constexpr uint32_t kTileSamples = 2048;
  const uint32_t stride = file_channel_count_;
  const uint32_t tile_frames = kTileSamples / stride;
  if (tile_frames == 0) return DeliverSampleBySample(buffers, first, count, delivered);
  alignas(32) float tile[kTileSamples];
  const uint8_t* raw = raw_block_.data() + first * block_width_;
  for (uint32_t done = 0; done < count;) {
    const uint32_t frames = std::min(tile_frames, count - done);
    block_convert_(raw + std::size_t{done} * stride * block_width_, tile, frames * stride);
    for (uint32_t o = 0; o < output_channel_count_; ++o) {
      float* out = ChannelBuffer(buffers, o) + delivered + done;
      const int32_t channel = SourceChannel(o);
      if (channel < 0) {
        StoreSilence(out, frames);
      } else {
        CopyStrided(tile + channel, stride, out, frames);
      }
    }
    done += frames;
  }
}

// The general case, for blocks whose samples do not all convert: each
// sample on its own, 0.0 past the converted ones.
void AudioHandler::DeliverSampleBySample(const void* buffers, std::size_t first, uint32_t count,
                                         uint32_t delivered) const {
  const std::size_t stride = file_channel_count_;
  for (uint32_t o = 0; o < output_channel_count_; ++o) {
    float* out = ChannelBuffer(buffers, o) + delivered;
    const int32_t channel = SourceChannel(o);
    for (uint32_t j = 0; j < count; ++j) {
      const std::size_t sample = first + j * stride + static_cast<std::size_t>(channel);
      float value = 0.0f;
      if (channel >= 0 && sample < converted_samples_) {
        block_convert_(raw_block_.data() + sample * block_width_, &value, 1);
      }
      StoreSample(out, j, value);
    }
  }
}

}  // namespace aiff
