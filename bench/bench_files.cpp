#include "bench_files.h"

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
    if (!in.read(reinterpret_cast<char*>(head.data()), 16)) {
      throw std::runtime_error("no SSND chunk in " + path.string());
    }
    const uint32_t size = BigEndian32(head.data() + 4);
    if (std::memcmp(head.data(), "SSND", 4) == 0)
      return position + 16 + BigEndian32(head.data() + 8);
    position += 8 + uint64_t{size} + (size & 1u);
  }
}

void Describe(BenchFile& file) {
  file.frame_bytes = static_cast<uint32_t>(file.channels) *
                     (file.fl32 ? 4u : static_cast<uint32_t>((file.bits + 7) / 8));
  file.data_offset = FindSampleData(file.path);
}

void WriteUnlessPresent(BenchFile& file, uint64_t seed) {
  file.frame_bytes = static_cast<uint32_t>(file.channels) *
                     (file.fl32 ? 4u : static_cast<uint32_t>((file.bits + 7) / 8));
  std::error_code error;
  const uint64_t data_bytes = file.data_bytes();
  if (std::filesystem::exists(file.path, error) &&
      std::filesystem::file_size(file.path, error) > data_bytes &&
      std::filesystem::file_size(file.path, error) < data_bytes + 256) {
    Describe(file);
    return;
  }
  std::fprintf(stderr, "aiff_bench: writing %s (%.0f MB)\n", file.path.string().c_str(),
               static_cast<double>(data_bytes) / 1e6);
  AiffBuilder builder(file.fl32 ? "AIFC" : "AIFF");
  if (file.fl32) {
    builder.CommC(file.channels, file.frames, 32, file.rate, "fl32", "32-bit floating point");
    builder.Ssnd(NoiseFloats(uint64_t{file.frames} * static_cast<uint16_t>(file.channels), seed));
  } else {
    builder.Comm(file.channels, file.frames, file.bits, file.rate);
    builder.Ssnd(NoiseBytes(data_bytes, seed));
  }
  aiffwriter::WriteFile(file.path, builder.Build());
  Describe(file);
}

}  // namespace

std::vector<BenchFile> MakeLongFiles(const std::filesystem::path& dir) {
  auto file = [&](std::string id, std::string label, int16_t channels, int16_t bits, double rate,
                  uint32_t seconds, bool fl32) {
    BenchFile f;
    f.id = std::move(id);
    f.label = std::move(label);
    f.channels = channels;
    f.bits = bits;
    f.rate = rate;
    f.frames = static_cast<uint32_t>(rate) * seconds;
    f.fl32 = fl32;
    f.path = dir / (f.id + (fl32 ? ".aifc" : ".aiff"));
    return f;
  };
  std::vector<BenchFile> files = {
      file("i16_stereo", "16-bit stereo 44.1 kHz", 2, 16, 44100, 600, false),
      file("i24_stereo", "24-bit stereo 48 kHz", 2, 24, 48000, 600, false),
      file("i32_stereo", "32-bit stereo 44.1 kHz", 2, 32, 44100, 600, false),
      file("i8_mono", "8-bit mono 44.1 kHz", 1, 8, 44100, 600, false),
      file("f32_stereo", "fl32 stereo 44.1 kHz", 2, 32, 44100, 600, true),
      file("i24_6ch", "24-bit 6-channel 48 kHz", 6, 24, 48000, 300, false),
  };
  uint64_t seed = 1;
  for (BenchFile& f : files) WriteUnlessPresent(f, seed++);
  return files;
}

std::vector<BenchFile> MakeThreadFiles(const std::filesystem::path& dir, uint32_t count) {
  std::vector<BenchFile> files;
  for (uint32_t i = 0; i < count; ++i) {
    BenchFile f;
    f.id = "thread" + std::to_string(i);
    f.label = "16-bit stereo 44.1 kHz";
    f.channels = 2;
    f.bits = 16;
    f.rate = 44100;
    f.frames = 44100 * 120;
    f.path = dir / (f.id + ".aiff");
    WriteUnlessPresent(f, 100 + i);
    files.push_back(std::move(f));
  }
  return files;
}

BenchFile MakeManyChunkFile(const std::filesystem::path& dir) {
  BenchFile f;
  f.id = "chunks100";
  f.label = "100 chunks before SSND";
  f.channels = 2;
  f.bits = 16;
  f.rate = 44100;
  f.frames = 44100;
  f.path = dir / "chunks100.aiff";
  f.frame_bytes = 4;
  AiffBuilder builder("AIFF");
  const Bytes application(10, 0x41);
  for (int i = 0; i < 99; ++i) builder.Chunk("APPL", application);
  builder.Comm(f.channels, f.frames, f.bits, f.rate);
  builder.Ssnd(NoiseBytes(f.data_bytes(), 99));
  aiffwriter::WriteFile(f.path, builder.Build());
  Describe(f);
  return f;
}

void WarmPageCache(const std::filesystem::path& path) {
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot read " + path.string());
  static thread_local std::array<char, 1 << 20> buffer;
  while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
  }
  std::fclose(in);
}

}  // namespace aiff_bench
