// What the benchmark reads with besides the plug-in: the host's channel
// buffers, plain file descriptors and the foundation's file object, and the
// limit's ways of reading and converting (fused_limit.h does the
// converting).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "bench_files.h"
#include "fused_limit.h"
#include "tarn/file.h"

namespace aiff_bench {

// Whole frames of at most this many bytes per read, as the plug-in reads.
constexpr uint32_t kReadBlock = 32768;

// One float buffer per output channel, as the host hands them over.
class ChannelBuffers {
 public:
  ChannelBuffers(uint32_t channels, uint32_t frames)
      : storage_(channels, std::vector<float>(frames, 0.0f)) {
    for (auto& channel : storage_) pointers_.push_back(channel.data());
  }
  float* const* pointers() const { return pointers_.data(); }

 private:
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

// open(2) with O_CLOEXEC; throws when it fails.
int OpenOrThrow(const std::filesystem::path& path, int flags);

// Reads exactly `bytes` bytes at the descriptor's position.
bool ReadFully(int fd, uint8_t* data, std::size_t bytes);

// A file opened for reading through the foundation's file object, as the
// plug-in opens it. It has no positioned read, so every read sets the
// position first, the plug-in's rule.
class FoundationFile {
 public:
  explicit FoundationFile(const std::filesystem::path& path);
  bool open() const { return open_; }
  // Exactly `count` bytes at `position`.
  bool ReadAt(uint64_t position, uint8_t* data, uint32_t count);

 private:
  Tarn::File file_;
  bool open_ = false;
};

// Converts `frames` frames of `raw` into `buffers`, which take `request`
// frames per channel, from entry `entry` on and wrapping round to 0, as a
// host's requests of that size would see them filled; `entry` moves on.
void ConvertIntoRequests(LimitKernel kernel, const BenchFile& f, const uint8_t* raw,
                         uint32_t frames, const ChannelBuffers& buffers, uint32_t request,
                         uint32_t& entry);

// Reads `frames` frames from frame `first` on, with one seek and then reads
// of whole frames of at most 32 KB, and converts each read straight into
// `buffers` as ConvertIntoRequests does, from entry 0.
bool ReadAndConvert(int fd, const BenchFile& f, LimitKernel kernel, int64_t first, uint64_t frames,
                    std::vector<uint8_t>& block, const ChannelBuffers& buffers, uint32_t request);

// Whole-block reading: one block of at most 32 KB of whole frames is held; a
// request takes what it can from it, and a frame that it does not hold is
// read with the block that starts at that frame (so running on from the end
// of the block reads the next one). Every read is a whole block, through the
// foundation's file object with a seek first.
class WholeBlockReader {
 public:
  WholeBlockReader(const BenchFile& f, LimitKernel kernel);
  bool open() const { return file_.open(); }
  // Frames [first, first + count) into out[c][0] on.
  bool Request(uint64_t first, uint32_t count, float* const* out);
  uint64_t reads() const { return reads_; }

 private:
  const BenchFile& f_;
  LimitKernel kernel_;
  FoundationFile file_;
  std::vector<uint8_t> block_;
  uint64_t held_first_ = 0;
  uint32_t held_frames_ = 0;
  uint64_t reads_ = 0;
};

}  // namespace aiff_bench
