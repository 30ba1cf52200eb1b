/*
 * Makes AIFF and AIFF-C files of reproducible noise and keeps a BenchFile record of each. A Make
 * function starts from Describe, which fills in every field but data_offset, then writes the file
 * and walks its chunks on disk to learn that offset. ReadFrames relies on the offset, so it needs
 * a record that has been through a Make function. Long, layout and stride files are kept when one
 * of fitting size is present; the others are rewritten on every call.
 */
#include "bench_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "aiff_writer.h"

namespace aiff_bench {
namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

// Sample bytes from a fixed xorshift sequence: every integer encoding takes
// any bytes, and the content does not change the speed of any reader here.
Bytes NoiseBytes(uint64_t count, uint64_t seed) {
  // The + 1 turns seed 0 into state 1; from state 0 the shifts and XORs below would give nothing
  // but zeros.
  Bytes bytes(count);
  uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (uint64_t i = 0; i < count; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const uint64_t n = count - i < 8 ? count - i : 8;
    std::memcpy(bytes.data() + i, &state, n);
  }
  return bytes;
}

// Big-endian floats in [-1, 1).
Bytes NoiseFloats(uint64_t count, uint64_t seed) {
  Bytes bytes = NoiseBytes(count * 4, seed);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t u;
    std::memcpy(&u, bytes.data() + 4 * i, 4);
    // u >> 8 keeps 24 bits, which a float holds exactly, so no rounding can reach 1.0: the largest
    // value, 0xFFFFFF, gives 1 - 2^-23, and 0 gives -1.
    const float f = static_cast<float>(u >> 8) * 0x1p-23f - 1.0f;
    std::memcpy(&u, &f, 4);
    for (int b = 0; b < 4; ++b)
      bytes[4 * i + static_cast<uint64_t>(b)] = uint8_t(u >> (24 - 8 * b));
  }
  return bytes;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The position of the first sample byte: walks the chunks up to SSND.
uint64_t FindSampleData(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t position = 12;
  for (;;) {
    std::array<uint8_t, 16> head{};
    in.seekg(static_cast<std::streamoff>(position));
    // Sixteen bytes cover a chunk's id and size and, for SSND, its two fields. This read also
    // fails on an unopened file or at the end, which stops the loop.
    if (!in.read(reinterpret_cast<char*>(head.data()), 16)) {
      throw std::runtime_error("no SSND chunk in " + path.string());
    }
    const uint32_t size = BigEndian32(head.data() + 4);
    // Samples begin after the 8-byte chunk header, the two 4-byte SSND fields and as many bytes as
    // the offset field says.
    if (std::memcmp(head.data(), "SSND", 4) == 0)
      return position + 16 + BigEndian32(head.data() + 8);
    // Chunks are padded to an even length that their size does not count: size 10 moves on by 18,
    // size 11 by 20. In 64 bits a large size cannot wrap.
    position += 8 + uint64_t{size} + (size & 1u);
  }
}

// Writes `bytes` as a new file, in one write call or in small ones.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes, Writing writing) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  const std::size_t piece = writing == Writing::kOnePiece ? bytes.size() : kSmallPieceBytes;
  // write may take fewer bytes than asked, and Linux limits a single call to just under 2 GiB, so
  // the loop goes on from what was really written.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t want = std::min(piece, bytes.size() - done);
    const ssize_t n = ::write(fd, bytes.data() + done, want);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path.string());
}

// Gives ids such as i24_6ch or f32_stereo. Describe names the file after the id, which lacks rate
// and length, so files of one layout in one folder need different suffixes.
std::string LayoutId(const FrameLayout& layout) {
  std::string id = layout.fl32 ? "f32" : "i" + std::to_string(8 * layout.width);
  switch (layout.channels) {
    case 1:
      return id + "_mono";
    case 2:
      return id + "_stereo";
    default:
      return id + "_" + std::to_string(layout.channels) + "ch";
  }
}

std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g kHz", rate / 1000);
  return text;
}

BenchFile Describe(const std::filesystem::path& dir, const FrameLayout& layout, double rate,
                   uint32_t frames, const std::string& suffix = "") {
  BenchFile f;
  f.id = LayoutId(layout) + suffix;
  f.label = LayoutName(layout) + " " + RateText(rate);
  f.channels = static_cast<int16_t>(layout.channels);
  f.bits = static_cast<int16_t>(8 * layout.width);
  f.rate = rate;
  f.frames = frames;
  f.fl32 = layout.fl32;
  f.frame_bytes = layout.frame_bytes();
  f.path = dir / (f.id + (f.fl32 ? ".aifc" : ".aiff"));
  return f;
}

void Write(BenchFile& file, uint64_t seed, Writing writing) {
  if (file.data_bytes() >= 1000000) {
    std::fprintf(stderr, "aiff_bench: writing %s (%.0f MB)\n", file.path.string().c_str(),
                 static_cast<double>(file.data_bytes()) / 1e6);
  }
  AiffBuilder builder(file.fl32 ? "AIFC" : "AIFF");
  if (file.fl32) {
    builder.CommC(file.channels, file.frames, 32, file.rate, "fl32", "32-bit floating point");
    builder.Ssnd(NoiseFloats(uint64_t{file.frames} * static_cast<uint16_t>(file.channels), seed));
  } else {
    builder.Comm(file.channels, file.frames, file.bits, file.rate);
    builder.Ssnd(NoiseBytes(file.data_bytes(), seed));
  }
  WriteBytes(file.path, builder.Build(), writing);
  file.data_offset = FindSampleData(file.path);
}

void WriteUnlessPresent(BenchFile& file, uint64_t seed) {
  std::error_code error;
  const uint64_t data_bytes = file.data_bytes();
  // A file passes with 1 to 255 bytes beyond its samples, room for the header: 105840000 sample
  // bytes allow sizes up to 105840255. Samples are not compared, so a new seed does not replace an
  // old file. If file_size fails it returns the largest value, which the upper bound rejects.
  if (std::filesystem::exists(file.path, error) &&
      std::filesystem::file_size(file.path, error) > data_bytes &&
      std::filesystem::file_size(file.path, error) < data_bytes + 256) {
    file.data_offset = FindSampleData(file.path);
    return;
  }
  Write(file, seed, Writing::kOnePiece);
}

constexpr FrameLayout Layout(uint32_t channels, uint32_t bits, bool fl32 = false) {
  return {channels, bits / 8, fl32};
}

}  // namespace

// The width comes from the frame size, 18 bytes over 6 channels giving 3, so channels must not be
// 0, as it is in a fresh BenchFile.
FrameLayout BenchFile::layout() const {
  return {static_cast<uint32_t>(channels), frame_bytes / static_cast<uint32_t>(channels), fl32};
}

std::vector<BenchFile> MakeLongFiles(const std::filesystem::path& dir) {
  auto file = [&](const FrameLayout& layout, double rate, uint32_t seconds) {
    return Describe(dir, layout, rate, static_cast<uint32_t>(rate) * seconds);
  };
  std::vector<BenchFile> files = {
      file(Layout(2, 16), 44100, 600),       file(Layout(2, 24), 48000, 600),
      file(Layout(2, 32), 44100, 600),       file(Layout(1, 8), 44100, 600),
      file(Layout(2, 32, true), 44100, 600), file(Layout(6, 24), 48000, 300),
      file(Layout(6, 16), 48000, 120),       file(Layout(8, 16), 48000, 120),
      file(Layout(8, 24), 48000, 120),
  };
  uint64_t seed = 1;
  for (BenchFile& f : files) WriteUnlessPresent(f, seed++);
  return files;
}

std::vector<BenchFile> MakeLayoutFiles(const std::filesystem::path& dir,
                                       const std::vector<BenchFile>& present) {
  std::vector<BenchFile> files;
  uint64_t seed = 200;
  for (const FrameLayout& layout : LimitLayouts()) {
    bool have = false;
    for (const BenchFile& f : present) {
      const FrameLayout l = f.layout();
      // fl32 is compared as well because 32-bit integers have the same width of 4 bytes; rate and
      // length play no part.
      have = have ||
             (l.channels == layout.channels && l.width == layout.width && l.fl32 == layout.fl32);
    }
    if (have) continue;
    files.push_back(Describe(dir, layout, 48000, 48000 * 60));
    WriteUnlessPresent(files.back(), seed++);
  }
  return files;
}

BenchFile MakeStrideFile(const std::filesystem::path& dir) {
  // The suffix keeps this apart from the ten-minute i16_stereo.aiff; under one name in one folder,
  // each would fail the other's size check and overwrite it.
  BenchFile f = Describe(dir, Layout(2, 16), 44100, 44100 * 60, "_1min");
  WriteUnlessPresent(f, 50);
  return f;
}

std::vector<BenchFile> MakeThreadFiles(const std::filesystem::path& dir, uint32_t count,
                                       Writing writing) {
  std::vector<BenchFile> files;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string suffix =
        (writing == Writing::kOnePiece ? "_thread" : "_pieces_thread") + std::to_string(i);
    BenchFile f = Describe(dir, Layout(2, 16), 44100, 44100 * 120, suffix);
    // Write, not WriteUnlessPresent: a file's size does not show in which pieces it was written.
    Write(f, 100 + i, writing);
    files.push_back(std::move(f));
  }
  return files;
}

BenchFile MakeManyChunkFile(const std::filesystem::path& dir) {
  BenchFile f = Describe(dir, Layout(2, 16), 44100, 44100);
  f.id = "chunks100";
  f.label = "100 chunks before SSND";
  f.path = dir / "chunks100.aiff";
  AiffBuilder builder("AIFF");
  const Bytes application(10, 0x41);
  for (int i = 0; i < 99; ++i) builder.Chunk("APPL", application);
  builder.Comm(f.channels, f.frames, f.bits, f.rate);
  builder.Ssnd(NoiseBytes(f.data_bytes(), 99));
  WriteBytes(f.path, builder.Build(), Writing::kOnePiece);
  f.data_offset = FindSampleData(f.path);
  return f;
}

BenchFile MakeCheckFile(const std::filesystem::path& dir, const FrameLayout& layout,
                        uint32_t frames, uint64_t seed) {
  // A second call for the same layout and folder overwrites the first file, so use a check file
  // before making the next.
  BenchFile f = Describe(dir, layout, 48000, frames, "_check");
  Write(f, seed, Writing::kOnePiece);
  return f;
}

std::vector<uint8_t> ReadFrames(const BenchFile& f, uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes(std::size_t{count} * f.frame_bytes);
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto position = static_cast<off_t>(f.data_offset + uint64_t{first} * f.frame_bytes);
  // A range past the end of the file gives a short count and so an exception, never partly filled
  // bytes.
  const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), position) ==
                                   static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ::close(fd);
  if (!read) throw std::runtime_error("cannot read " + f.path.string());
  return bytes;
}

void WarmPageCache(const std::filesystem::path& path) {
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot read " + path.string());
  // One buffer per thread lets threads warm files at the same time, and keeps 1 MiB off the stack.
  static thread_local std::array<char, 1 << 20> buffer;
  while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
  }
  std::fclose(in);
}

}  // namespace aiff_bench
