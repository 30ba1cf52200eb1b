// AudioHandler: the per-file reader and converter. It reads one block of raw
// frames at a time through its read callback and hands frames to the host's
// per-channel buffers through a channel map, converting them to floats on the
// way. It knows nothing of AIFF or of host records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "audio/sample_format.h"

namespace aiff {

class AudioHandler;

// Storage for the raw block on whole cache lines of its own.
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::size_t kLine = 64;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (Rounded(n), std::align_val_t{kLine}));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kLine}); }
  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t Rounded(std::size_t n) { return (n * sizeof(T) + kLine - 1) / kLine * kLine; }
};

// Reads `frame_count` whole frames from `start_frame` on into `destination`
// and stores how many whole frames arrived (at most `frame_count`) in
// `frames_read`. 0 on success; any other value is a failure.
using FrameReadCallback = int32_t (*)(void* context, AudioHandler* handler, int64_t start_frame,
                                      uint32_t frame_count, uint8_t* destination,
                                      uint32_t* frames_read);

// Each handler lies on cache lines of its own, and so does its raw block:
// the handlers of files opened one after another and read by different
// threads share no line.
class alignas(64) AudioHandler {
 public:
  // The start frame that SetBlockSize stores while no block is held.
  static constexpr int64_t kNoBlockStart = 2147483647;
  static constexpr uint32_t kRawBlockBytes = 32768;
  // The least that a fill for a request's own frames reads: one page, which
  // costs no more system time than a smaller read.
  static constexpr uint32_t kMinimumReadBytes = 4096;
  // The data end of a handler whose frames only the frame count and the end
  // of the file bound.
  static constexpr int64_t kNoDataEnd = INT64_MAX;

  AudioHandler() = default;
  AudioHandler(const AudioHandler&) = delete;
  AudioHandler& operator=(const AudioHandler&) = delete;

  // Sets both channel counts; the map becomes the identity for the channels
  // both have and -1 (silence) for the rest, and goes out of use.
  void SetChannels(uint32_t file_channels, uint32_t output_channels);

  // One output channel that receives file channel `channel`; the map goes
  // into use. The caller keeps `channel` below the file channel count.
  void SelectSingleChannel(int32_t channel);

  // Sizes the raw block buffer and derives the block geometry from the bytes
  // per sample and the file channel count, which must not make a zero frame.
  // No block is held afterwards and the current frame position is -1.
  void SetBlockSize(uint32_t block_bytes);

  // Reads the whole block that starts at `position` through the read
  // callback, passing `context` on; no fill asks for frames at or past the
  // data end. 0 on success; ResultNoFramesRead when the read brought no whole
  // frame; else the callback's failure. After a failure the block held is
  // empty.
  int32_t FillBlock(int64_t position, void* context);

  // As FillBlock, but reads only `frames_needed` frames, taken up to
  // kMinimumReadBytes and at most a whole block: for a request that jumped
  // away from the block held. A sample code whose width differs from the
  // bytes per sample reads whole blocks all the same, since which bytes such a
  // code converts depends on where its block starts.
  int32_t FillBlock(int64_t position, void* context, uint32_t frames_needed);

  // Whether a request from `position` runs on from the block held, so that
  // its fills continue a run of whole-block reads: it starts inside that
  // block or less than one whole block past its end. A forward stride that
  // skips part of a block (an overview, a scrub) thus reads no more often
  // than whole-block reading would.
  bool RunsOnFrom(int64_t position) const {
    return holds_block_ && position >= block_start_ &&
           position < block_start_ + frames_per_block_ + BlockCapacity();
  }

  // Converts what the block held can serve of a request straight into the
  // host's channel buffers (`buffers`: host memory holding one float pointer
  // per output channel) and advances the request's position, remaining and
  // delivered.
  void DeliverFrames(const void* buffers, int64_t& position, uint32_t& remaining,
                     uint32_t& delivered) const;

  int64_t frame_count() const noexcept { return frame_count_; }
  void set_frame_count(int64_t value) noexcept { frame_count_ = value; }
  uint32_t file_channel_count() const noexcept { return file_channel_count_; }
  uint32_t output_channel_count() const noexcept { return output_channel_count_; }
  uint32_t bytes_per_sample() const noexcept { return bytes_per_sample_; }
  void set_bytes_per_sample(uint32_t value) noexcept { bytes_per_sample_ = value; }
  uint32_t sample_format() const noexcept { return sample_format_; }
  void set_sample_format(uint32_t value) noexcept { sample_format_ = value; }
  int32_t data_offset() const noexcept { return data_offset_; }
  void set_data_offset(int32_t value) noexcept { data_offset_ = value; }
  // The frame where the sample data ends, when it ends before the frame count
  // (an SSND chunk shorter than COMM promises): the frames from here on are
  // not in the file, as for a file that ends early. kNoDataEnd otherwise.
  int64_t data_end() const noexcept { return data_end_; }
  void set_data_end(int64_t value) noexcept { data_end_ = value; }
  int64_t current_position() const noexcept { return current_position_; }
  void set_current_position(int64_t value) noexcept { current_position_ = value; }
  void set_read_callback(FrameReadCallback callback) noexcept { read_callback_ = callback; }

  uint32_t frames_per_block() const noexcept { return frames_per_block_; }
  uint32_t samples_per_block() const noexcept { return samples_per_block_; }
  int64_t block_start() const noexcept { return block_start_; }
  bool holds_block() const noexcept { return holds_block_; }
  bool map_in_use() const noexcept { return map_in_use_; }
  const std::vector<int32_t>& channel_map() const noexcept { return channel_map_; }

  // Whether the header was described in full, so that imports may run.
  bool ready() const noexcept { return ready_; }
  void set_ready(bool value) noexcept { ready_ = value; }

 private:
  // The frames of a whole block, as the geometry gives them; a fill may
  // leave frames_per_block_ smaller.
  uint32_t BlockCapacity() const;
  int32_t Fill(int64_t position, void* context, uint32_t frames_wanted);
  // The file channel that output channel `output` receives, or -1 for
  // silence.
  int32_t SourceChannel(uint32_t output) const;
  // Ways of delivering `count` frames of the block held, starting at sample
  // `first` of the block, to entries `delivered` on of every buffer; the
  // block's code and the request's layout choose one.
  enum class Path { kSilence, kSampleBySample, kWholeFrames, kOwnChannel, kTile };
  Path ChoosePath(std::size_t first, uint32_t count) const;
  void DeliverSilence(const void* buffers, uint32_t count, uint32_t delivered) const;
  void DeliverWholeFrames(const void* buffers, std::size_t first, uint32_t count,
                          uint32_t delivered) const;
  void DeliverOwnChannels(const void* buffers, std::size_t first, uint32_t count,
                          uint32_t delivered) const;
  void DeliverThroughTile(const void* buffers, std::size_t first, uint32_t count,
                          uint32_t delivered) const;
  void DeliverSampleBySample(const void* buffers, std::size_t first, uint32_t count,
                             uint32_t delivered) const;

  int64_t frame_count_ = -1;
  uint32_t file_channel_count_ = 0;
  uint32_t output_channel_count_ = 0;
  uint32_t bytes_per_sample_ = 2;
  uint32_t sample_format_ = FormatInt16Little;
  int32_t data_offset_ = -1;
  uint32_t frames_per_block_ = UINT32_MAX;
  uint32_t samples_per_block_ = UINT32_MAX;
  int64_t block_start_ = -1;
  int64_t current_position_ = -1;
  std::vector<int32_t> channel_map_;
  bool map_in_use_ = false;
  FrameReadCallback read_callback_ = nullptr;
  std::vector<uint8_t, LineAllocator<uint8_t>> raw_block_;
  // The sample format of the block held and its width, as the fill found
  // them (null and 0 for a code that does not convert):
  // sample s of the block lies at byte s * block_width_ of the raw block, and
  // the first converted_samples_ samples convert; the rest, and every sample
  // of a code that does not convert, are delivered as 0.0.
  const SampleFormat* block_format_ = nullptr;
  uint32_t block_width_ = 0;
  uint32_t converted_samples_ = 0;
  // The kernels this processor runs for the block's code: its converter, and
  // the split kernel for the file's channel count (null where none).
  Converter block_convert_ = nullptr;
  SplitKernel block_split_ = nullptr;
  // And the kernel for one channel of the file's frames (null where none).
  ChannelKernel block_channel_ = nullptr;
  // A successful fill since the geometry was set; the block is
  // [block_start_, block_start_ + frames_per_block_).
  bool holds_block_ = false;
  bool ready_ = false;
  // Read by each fill only; after the fields that every delivery reads.
  int64_t data_end_ = kNoDataEnd;
};

}  // namespace aiff
