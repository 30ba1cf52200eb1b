// The benchmark's input files: long AIFF and AIFF-C files of the common
// shapes, made once per run in a folder of their own, and a short file whose
// header holds many chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
};

// The long files, written into `dir` unless a file of the right size is
// already there: ten minutes each of 16-bit stereo at 44.1 kHz, 24-bit stereo
// at 48 kHz, 32-bit stereo, 8-bit mono and fl32 stereo, and five minutes of
// 24-bit 6-channel audio at 48 kHz.
std::vector<BenchFile> MakeLongFiles(const std::filesystem::path& dir);

// `count` files of two minutes of 16-bit stereo at 44.1 kHz, each with
// samples of its own, for the case of many files imported at once.
std::vector<BenchFile> MakeThreadFiles(const std::filesystem::path& dir, uint32_t count);

// One second of 16-bit stereo whose COMM chunk comes after 99 other chunks,
// so that 100 chunks precede SSND.
BenchFile MakeManyChunkFile(const std::filesystem::path& dir);

// Reads the whole file once, so that the measurements find it in the page
// cache.
void WarmPageCache(const std::filesystem::path& path);

}  // namespace aiff_bench
