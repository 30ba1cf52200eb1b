#include "audio/audio_handler.h"

#include <algorithm>
#include <cstring>

#include "audio/convert.h"
#include "audio/convert_portable.h"
#include "audio/convert_x86.h"
#include "common/results.h"

namespace aiff {
namespace {

// One output channel: every `stride`-th float of the interleaved block, in
// one pass. Mono is a plain copy; stereo, the common case, is deinterleaved
// with shuffles; the other common strides get loops of their own so that the
// compiler can unroll them.
template <std::size_t kStride>
void CopyEvery(const float* source, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = source[i * kStride];
}

void CopyStrided(const float* source, std::size_t stride, float* out, uint32_t count) {
  switch (stride) {
    case 1:
      std::memcpy(out, source, std::size_t{count} * sizeof(float));
      return;
    case 2:
#if AIFF_HAVE_X86_KERNELS
      if (x86::HasAvx2()) return x86::CopyStride2Avx2(source, out, count);
      return x86::CopyStride2Sse2(source, out, count);
#else
      return CopyEvery<2>(source, out, count);
#endif
    case 4:
      return CopyEvery<4>(source, out, count);
    case 6:
      return CopyEvery<6>(source, out, count);
    case 8:
      return CopyEvery<8>(source, out, count);
    default:
      return portable::CopyStrided(source, stride, out, count);
  }
}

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

int32_t AudioHandler::FillBlock(int64_t position, void* context) {
  block_start_ = position;
  holds_block_ = false;
  // The first fill sizes the float block; later fills reuse its storage.
  if (float_block_.size() != samples_per_block_) float_block_.assign(samples_per_block_, 0.0f);
  const uint32_t frames_wanted =
      file_channel_count_ == 0 ? 0 : samples_per_block_ / file_channel_count_;

  uint32_t frames_read = 0;
  const int32_t result =
      read_callback_ == nullptr
          ? -1
          : read_callback_(context, this, position, frames_wanted, raw_block_.data(), &frames_read);
  frames_per_block_ = result == 0 ? std::min(frames_read, frames_wanted) : 0;
  if (frames_per_block_ == 0) {
    std::fill(float_block_.begin(), float_block_.end(), 0.0f);
    return result != 0 ? result : ResultNoFramesRead;
  }

  uint32_t samples = frames_per_block_ * file_channel_count_;
  const uint32_t width = SampleWidth(sample_format_);
  if (width != 0) samples = std::min(samples, static_cast<uint32_t>(raw_block_.size()) / width);
  const uint32_t converted =
      ConvertSamples(sample_format_, raw_block_.data(), float_block_.data(), samples) ? samples : 0;
  std::fill(float_block_.begin() + converted, float_block_.end(), 0.0f);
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

  const std::size_t stride = file_channel_count_;
  const float* first =
      float_block_.data() + static_cast<std::size_t>(position - block_start_) * stride;
  for (uint32_t o = 0; o < output_channel_count_; ++o) {
    float* out = ChannelBuffer(buffers, o) + delivered;
    const int32_t channel = map_in_use_ ? channel_map_[o] : static_cast<int32_t>(o);
    if (channel < 0 || static_cast<uint32_t>(channel) >= file_channel_count_) {
      std::fill_n(out, count, 0.0f);
      continue;
    }
    CopyStrided(first + channel, stride, out, count);
  }
  remaining -= count;
  position += count;
  delivered += count;
}

}  // namespace aiff
