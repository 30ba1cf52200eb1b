// The benchmark's input files: long AIFF and AIFF-C files of the common
// shapes, made once per run in a folder of their own, short files for
// checking the limit, and a short file whose header holds many chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fused_limit.h"

namespace aiff_bench {

struct BenchFile {
  std::string id;     // short name used in benchmark names, e.g. "i16_stereo"
  std::string label;  // for the table, e.g. "16-bit stereo 44.1 kHz"
  int16_t channels = 0;
  int16_t bits = 0;
  double rate = 0;
  uint32_t frames = 0;
  bool fl32 = false;  // AIFF-C "fl32"; else AIFF integers
  std::filesystem::path path;
  uint64_t data_offset = 0;  // file position of the first sample byte
  uint32_t frame_bytes = 0;

  uint64_t data_bytes() const { return uint64_t{frames} * frame_bytes; }
  FrameLayout layout() const;
};

// How a file's bytes went to the file system. A current Linux page cache
// keeps a file written by one call in large blocks of memory and one written
// a page at a time (as by a program writing through a 4 KiB buffer) in
// single pages, and reads of the first can be several times as fast.
enum class Writing {
  kOnePiece,     // one write call for the whole file
  kSmallPieces,  // write calls of kSmallPieceBytes each
};
constexpr uint32_t kSmallPieceBytes = 4096;

// The files of the main table, written in one piece into `dir` unless a
// file of the right size is already there: ten minutes each of 16-bit
// stereo at 44.1 kHz, 24-bit stereo at 48 kHz, 32-bit stereo, 8-bit mono and
// fl32 stereo, five minutes of 24-bit 6-channel audio at 48 kHz, and two
// minutes each of 16-bit 6-channel, 16-bit 8-channel and 24-bit 8-channel
// audio at 48 kHz.
std::vector<BenchFile> MakeLongFiles(const std::filesystem::path& dir);

// One minute at 48 kHz of each layout the limit has a kernel for and
// `present` has no file of, written like MakeLongFiles'.
std::vector<BenchFile> MakeLayoutFiles(const std::filesystem::path& dir,
                                       const std::vector<BenchFile>& present);

// One minute of 16-bit stereo at 44.1 kHz, for requests that stride forward.
BenchFile MakeStrideFile(const std::filesystem::path& dir);

// `count` files of two minutes of 16-bit stereo at 44.1 kHz, each with
// samples of its own, written `writing` every time (so that how they were
// written is known).
std::vector<BenchFile> MakeThreadFiles(const std::filesystem::path& dir, uint32_t count,
                                       Writing writing);

// One second of 16-bit stereo whose COMM chunk comes after 99 other chunks,
// so that 100 chunks precede SSND.
BenchFile MakeManyChunkFile(const std::filesystem::path& dir);

// `frames` frames of `layout` at 48 kHz, for checking the limit's kernels
// against the plug-in.
BenchFile MakeCheckFile(const std::filesystem::path& dir, const FrameLayout& layout,
                        uint32_t frames, uint64_t seed);

// The sample bytes of frames [first, first + count) of `f`.
std::vector<uint8_t> ReadFrames(const BenchFile& f, uint32_t first, uint32_t count);

// Reads the whole file once, so that the measurements find it in the page
// cache.
void WarmPageCache(const std::filesystem::path& path);

}  // namespace aiff_bench
