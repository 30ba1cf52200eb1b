// aiff_bench: what an import costs through xImportEntry, side by side with
// libsndfile doing the same work on the same files and with the fused limit
// (reading the same bytes in 32 KB blocks and converting them with vector
// loops straight into the channel buffers; for random requests, reading
// exactly each request's bytes). Also: several threads importing files of
// their own at once, and the memory that each open file costs.
//
// The plug-in is loaded by path, as a host loads it, and reads through the
// real foundation stand-in. Input files are made in a temporary folder (or
// kept in --aiff_bench_dir=DIR) and read once before anything is measured, so
// every reader finds them in the page cache. Each benchmark runs several
// repetitions (Google Benchmark's --benchmark_repetitions, default 9), and the
// repetitions of all benchmarks run interleaved in random order, so that a
// burst of load from elsewhere on a shared machine spreads over all of them
// instead of spoiling one; the table at the end is built from the medians.
//
//   aiff_bench [--aiff_bench_dir=DIR] [--aiff_bench_time=cpu|real]
//              [--aiff_bench_plugin=PATH]
//              [--benchmark_filter=REGEX] [other Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "bench_host.h"
#include "bench_report.h"
#include "foundation_control/control.h"
#include "fused_limit.h"
#include "tarn/file.h"

namespace aiff_bench {
namespace {

constexpr uint32_t kReadBlock = 32768;
constexpr uint32_t kRandomRequests = 10000;
constexpr uint32_t kRandomFrames = 4096;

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

void Throughput(benchmark::State& state, double frames, double bytes) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * frames));
  state.SetBytesProcessed(static_cast<int64_t>(iterations * bytes));
}

int OpenOrThrow(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return fd;
}

// Reads `bytes` bytes from `position` in blocks of at most 32 KB.
bool ReadRange(int fd, uint64_t position, uint64_t bytes, std::vector<uint8_t>& block) {
  if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return false;
  while (bytes != 0) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
    const ssize_t got = ::read(fd, block.data(), want);
    if (got <= 0) return false;
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

// Positions of the random requests, the same for every reader of a file.
std::vector<int64_t> RandomPositions(const BenchFile& f) {
  std::mt19937_64 random(f.frames);
  std::uniform_int_distribution<int64_t> pick(0, int64_t{f.frames} - kRandomFrames);
  std::vector<int64_t> positions(kRandomRequests);
  for (int64_t& p : positions) p = pick(random);
  return positions;
}

// ---- the plug-in ----------------------------------------------------------

// One import record for a file's requests, made once and changed in place for
// each, as a host importing in a loop keeps it: no allocation on the host's
// side is timed with the plug-in.
class ImportLoop {
 public:
  ImportLoop(const PluginFile& file, float* const* buffers)
      : plugin_(file.plugin()),
        record_(hostside::MakeAudioImportRecord(0, 0, buffers, file.context())) {}

  // Selector 25 from `position`.
  int32_t Import(int64_t position, uint32_t frames) {
    record_.Put<int64_t>(hostside::audio_import_record::kPosition, position);
    record_.Put<uint32_t>(hostside::audio_import_record::kFrameCount, frames);
    return plugin_.Call(hostside::kSelectorImportAudio, 0, record_.param());
  }
  // Selector 30.
  int32_t ImportSequential(uint32_t frames) {
    record_.Put<uint32_t>(hostside::audio_import_record::kFrameCount, frames);
    return plugin_.Call(hostside::kSelectorImportAudioSequential, 0, record_.param());
  }

 private:
  const hostside::Plugin& plugin_;
  hostside::RecordBuffer record_;
};

void PluginSequential(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f,
                      uint32_t request, bool by_selector_30) {
  PluginFile file(plugin, f.path);
  ChannelBuffers buffers(file.channels(), request);
  ImportLoop loop(file, buffers.pointers());
  for (auto _ : state) {
    if (by_selector_30) file.ResetPosition();
    for (int64_t p = 0; p < f.frames; p += request) {
      const int32_t result =
          by_selector_30 ? loop.ImportSequential(request) : loop.Import(p, request);
      if (result != 0) return state.SkipWithError("import failed");
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void PluginRandom(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f) {
  const std::vector<int64_t> positions = RandomPositions(f);
  PluginFile file(plugin, f.path);
  ChannelBuffers buffers(file.channels(), kRandomFrames);
  ImportLoop loop(file, buffers.pointers());
  for (auto _ : state) {
    for (int64_t p : positions) {
      if (loop.Import(p, kRandomFrames) != 0) {
        return state.SkipWithError("import failed");
      }
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(kRandomRequests) * kRandomFrames,
             static_cast<double>(kRandomRequests) * kRandomFrames * f.frame_bytes);
}

// Each channel as a mono stream of its own: open, get-info for that stream,
// import it all in 4096-frame requests, dispose.
void PluginMonoStreams(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f) {
  foundation_control::SetMultipleSequences(true);
  ChannelBuffers buffer(1, 4096);
  for (auto _ : state) {
    for (int32_t stream = 0; stream < f.channels; ++stream) {
      PluginFile file(plugin, f.path, stream);
      ImportLoop loop(file, buffer.pointers());
      for (int64_t p = 0; p < f.frames; p += 4096) {
        if (loop.Import(p, 4096) != 0) {
          foundation_control::SetMultipleSequences(false);
          return state.SkipWithError("import failed");
        }
      }
    }
    benchmark::ClobberMemory();
  }
  foundation_control::SetMultipleSequences(false);
  Throughput(state, static_cast<double>(f.frames) * f.channels,
             static_cast<double>(f.data_bytes()) * f.channels);
}

void PluginGetInfo(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f) {
  PluginFile file(plugin, f.path);
  for (auto _ : state) {
    if (file.GetInfo(0) != 0) return state.SkipWithError("get-info failed");
  }
}

void PluginOpenDescribeDispose(benchmark::State& state, const PluginLibrary& plugin,
                               const BenchFile& f) {
  for (auto _ : state) PluginFile file(plugin, f.path);
}

void PluginTrim(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f,
                const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  for (auto _ : state) {
    if (TrimFile(plugin, f.path, destination, start, count) != 0) {
      return state.SkipWithError("trim failed");
    }
  }
  Throughput(state, static_cast<double>(count), static_cast<double>(count) * f.frame_bytes);
}

// ---- libsndfile -----------------------------------------------------------

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

Sndfile OpenSndfile(const BenchFile& f) {
  SF_INFO info{};
  Sndfile file(sf_open(f.path.c_str(), SFM_READ, &info));
  if (!file || info.channels != f.channels || info.frames != f.frames) {
    throw std::runtime_error("libsndfile cannot read " + f.path.string());
  }
  return file;
}

// The host wants one buffer per channel; libsndfile gives interleaved frames.
void Deinterleave(const float* interleaved, sf_count_t frames, uint32_t channels,
                  float* const* out) {
  for (uint32_t c = 0; c < channels; ++c) {
    float* o = out[c];
    for (sf_count_t i = 0; i < frames; ++i) o[i] = interleaved[i * channels + c];
  }
}

void SndfileSequential(benchmark::State& state, const BenchFile& f, uint32_t request) {
  Sndfile file = OpenSndfile(f);
  const auto channels = static_cast<uint32_t>(f.channels);
  std::vector<float> interleaved(std::size_t{request} * channels);
  ChannelBuffers buffers(channels, request);
  for (auto _ : state) {
    sf_seek(file.get(), 0, SEEK_SET);
    for (;;) {
      const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), request);
      if (got <= 0) break;
      Deinterleave(interleaved.data(), got, channels, buffers.pointers());
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void SndfileRandom(benchmark::State& state, const BenchFile& f) {
  const std::vector<int64_t> positions = RandomPositions(f);
  Sndfile file = OpenSndfile(f);
  const auto channels = static_cast<uint32_t>(f.channels);
  std::vector<float> interleaved(std::size_t{kRandomFrames} * channels);
  ChannelBuffers buffers(channels, kRandomFrames);
  for (auto _ : state) {
    for (int64_t p : positions) {
      sf_seek(file.get(), p, SEEK_SET);
      const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), kRandomFrames);
      Deinterleave(interleaved.data(), got, channels, buffers.pointers());
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(kRandomRequests) * kRandomFrames,
             static_cast<double>(kRandomRequests) * kRandomFrames * f.frame_bytes);
}

void SndfileMonoStreams(benchmark::State& state, const BenchFile& f) {
  const auto channels = static_cast<uint32_t>(f.channels);
  std::vector<float> interleaved(std::size_t{4096} * channels);
  std::vector<float> mono(4096);
  for (auto _ : state) {
    for (uint32_t stream = 0; stream < channels; ++stream) {
      Sndfile file = OpenSndfile(f);
      for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i)
          mono[static_cast<std::size_t>(i)] =
              interleaved[static_cast<std::size_t>(i) * channels + stream];
      }
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames) * f.channels,
             static_cast<double>(f.data_bytes()) * f.channels);
}

void SndfileOpenClose(benchmark::State& state, const BenchFile& f) {
  for (auto _ : state) Sndfile file = OpenSndfile(f);
}

// ---- the limits -----------------------------------------------------------

void ReadLimitSequential(benchmark::State& state, const BenchFile& f, uint32_t passes) {
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  for (auto _ : state) {
    for (uint32_t pass = 0; pass < passes; ++pass) {
      if (!ReadRange(fd, f.data_offset, f.data_bytes(), block)) {
        ::close(fd);
        return state.SkipWithError("read failed");
      }
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  Throughput(state, static_cast<double>(f.frames) * passes,
             static_cast<double>(f.data_bytes()) * passes);
}

FrameLayout LayoutOf(const BenchFile& f) {
  return {static_cast<uint32_t>(f.channels), f.frame_bytes / static_cast<uint32_t>(f.channels),
          f.fl32};
}

// Reads `frames` frames from frame `first` on, with one seek and then reads
// of whole frames of at most 32 KB, and converts each read straight into
// `buffers` of `request` frames, from entry 0 on and wrapping round, as a
// host's requests of that size would see them filled.
bool ReadAndConvert(int fd, const BenchFile& f, int64_t first, uint64_t frames,
                    std::vector<uint8_t>& block, const ChannelBuffers& buffers, uint32_t request) {
  const off_t position =
      static_cast<off_t>(f.data_offset + static_cast<uint64_t>(first) * f.frame_bytes);
  if (::lseek(fd, position, SEEK_SET) < 0) return false;
  const FrameLayout layout = LayoutOf(f);
  const uint32_t block_frames = kReadBlock / f.frame_bytes;
  std::array<float*, 8> out{};
  uint32_t entry = 0;
  while (frames != 0) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(frames, block_frames));
    const std::size_t bytes = std::size_t{want} * f.frame_bytes;
    for (std::size_t got = 0; got < bytes;) {
      const ssize_t n = ::read(fd, block.data() + got, bytes - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    for (uint32_t done = 0; done < want;) {
      const uint32_t n = std::min(want - done, request - entry);
      for (uint32_t c = 0; c < layout.channels; ++c) out[c] = buffers.pointers()[c] + entry;
      ConvertToChannels(layout, block.data() + std::size_t{done} * f.frame_bytes, out.data(), n);
      done += n;
      entry = entry + n == request ? 0 : entry + n;
    }
    frames -= want;
  }
  return true;
}

void FusedLimitSequential(benchmark::State& state, const BenchFile& f, uint32_t request) {
  if (!FusedLimitAvailable()) return state.SkipWithError("no AVX2");
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), request);
  for (auto _ : state) {
    if (!ReadAndConvert(fd, f, 0, f.frames, block, buffers, request)) {
      ::close(fd);
      return state.SkipWithError("read failed");
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

// The fused limit under the plug-in's rule for reading: through the host's
// file object, which has no positioned read, so every 32 KB read sets the
// position first. What is left between this and the plug-in is the plug-in's
// own work per request and per block.
void FusedLimitWithSeeks(benchmark::State& state, const BenchFile& f) {
  if (!FusedLimitAvailable()) return state.SkipWithError("no AVX2");
  const std::u16string units = f.path.u16string();
  Tarn::File file;
  if (file.Create(Tarn::UString(units.begin(), units.end()), Tarn::kFileAccessRead,
                  Tarn::kFileShareRead, Tarn::kFileOpenExisting, Tarn::kFileAttributeNormal,
                  false) < 0) {
    return state.SkipWithError("cannot open");
  }
  const FrameLayout layout = LayoutOf(f);
  const uint32_t block_frames = kReadBlock / f.frame_bytes;
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), 4096);
  std::array<float*, 8> out{};
  for (auto _ : state) {
    uint32_t entry = 0;
    for (uint64_t frame = 0; frame < f.frames;) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(f.frames - frame, block_frames));
      uint32_t got = 0;
      if (file.SetFilePointer(static_cast<int64_t>(f.data_offset + frame * f.frame_bytes),
                              Tarn::kFilePointerBegin) < 0 ||
          file.Read(block.data(), want * f.frame_bytes, got) < 0 || got != want * f.frame_bytes) {
        return state.SkipWithError("read failed");
      }
      for (uint32_t done = 0; done < want;) {
        const uint32_t n = std::min(want - done, 4096 - entry);
        for (uint32_t c = 0; c < layout.channels; ++c) out[c] = buffers.pointers()[c] + entry;
        ConvertToChannels(layout, block.data() + std::size_t{done} * f.frame_bytes, out.data(), n);
        done += n;
        entry = entry + n == 4096 ? 0 : entry + n;
      }
      frame += want;
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void FusedLimitRandom(benchmark::State& state, const BenchFile& f) {
  if (!FusedLimitAvailable()) return state.SkipWithError("no AVX2");
  const std::vector<int64_t> positions = RandomPositions(f);
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), kRandomFrames);
  for (auto _ : state) {
    for (int64_t p : positions) {
      if (!ReadAndConvert(fd, f, p, kRandomFrames, block, buffers, kRandomFrames)) {
        ::close(fd);
        return state.SkipWithError("read failed");
      }
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  Throughput(state, static_cast<double>(kRandomRequests) * kRandomFrames,
             static_cast<double>(kRandomRequests) * kRandomFrames * f.frame_bytes);
}

// The limit must do the plug-in's work: the same values for the first
// frames of each file, bit for bit.
void CheckLimitAgainstPlugin(const PluginLibrary& plugin, const BenchFile& f) {
  if (!FusedLimitAvailable()) return;
  constexpr uint32_t kFrames = 4099;
  const auto channels = static_cast<uint32_t>(f.channels);
  ChannelBuffers from_plugin(channels, kFrames);
  ChannelBuffers from_limit(channels, kFrames);
  PluginFile file(plugin, f.path);
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  const bool read = ReadAndConvert(fd, f, 7, kFrames, block, from_limit, kFrames);
  ::close(fd);
  if (!read || file.Import(7, kFrames, from_plugin.pointers()) != 0) {
    throw std::runtime_error("cannot check the limit on " + f.path.string());
  }
  for (uint32_t c = 0; c < channels; ++c) {
    if (std::memcmp(from_plugin.pointers()[c], from_limit.pointers()[c], kFrames * 4) != 0) {
      throw std::runtime_error("the fused limit differs from the plug-in on " + f.path.string());
    }
  }
}

// ---- several files at once ------------------------------------------------

// `threads` threads, each importing a file of its own whole: the plug-in
// (open, get-info, 4096-frame requests by selector 25, dispose) or the fused
// limit. Wall-clock time, from the first thread's start to the last one's
// end.
void ImportInThreads(benchmark::State& state, const PluginLibrary* plugin,
                     const std::vector<BenchFile>& files, uint32_t threads) {
  if (plugin == nullptr && !FusedLimitAvailable()) return state.SkipWithError("no AVX2");
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> running;
    for (uint32_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        const BenchFile& f = files[t];
        try {
          ChannelBuffers buffers(static_cast<uint32_t>(f.channels), 4096);
          if (plugin != nullptr) {
            PluginFile file(*plugin, f.path);
            ImportLoop loop(file, buffers.pointers());
            for (int64_t p = 0; p < f.frames; p += 4096) {
              if (loop.Import(p, 4096) != 0) failed = true;
            }
            return;
          }
          std::vector<uint8_t> block(kReadBlock);
          const int fd = OpenOrThrow(f.path, O_RDONLY);
          if (!ReadAndConvert(fd, f, 0, f.frames, block, buffers, 4096)) failed = true;
          ::close(fd);
        } catch (const std::exception&) {
          failed = true;
        }
      });
    }
    for (std::thread& t : running) t.join();
    if (failed) return state.SkipWithError("import failed");
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(files[0].frames) * threads,
             static_cast<double>(files[0].data_bytes()) * threads);
}

// ---- memory per open file -------------------------------------------------

// Heap bytes in use by this process.
std::size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

constexpr std::size_t kFootprintFiles = 32;

// What each of 32 files open at once costs, after get-info and a first
// 4096-frame import: the plug-in's context, handler and buffers and the
// foundation's file object. The host side's own records and path, measured on
// as many sessions that are never opened, are taken off.
double PluginBytesPerFile(const PluginLibrary& plugin, const BenchFile& f) {
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), 4096);
  std::unique_ptr<std::optional<hostside::FileSession>[]> unopened(
      new std::optional<hostside::FileSession>[kFootprintFiles]);
  std::unique_ptr<std::optional<PluginFile>[]> files(
      new std::optional<PluginFile>[kFootprintFiles]);
  const std::size_t start = HeapInUse();
  for (std::size_t i = 0; i < kFootprintFiles; ++i) {
    unopened[i].emplace(plugin, f.path);
    unopened[i]->set_ending(hostside::FileSession::Ending::kNothing);
  }
  const std::size_t host_side = HeapInUse() - start;
  const std::size_t before = HeapInUse();
  for (std::size_t i = 0; i < kFootprintFiles; ++i) {
    files[i].emplace(plugin, f.path);
    if (files[i]->Import(0, 4096, buffers.pointers()) != 0) throw std::runtime_error("import");
  }
  const std::size_t after = HeapInUse();
  return static_cast<double>(after - before - host_side) / kFootprintFiles;
}

// The same for libsndfile: sf_open and a first 4096-frame read.
double SndfileBytesPerFile(const BenchFile& f) {
  std::vector<float> interleaved(std::size_t{4096} * static_cast<uint16_t>(f.channels));
  std::vector<Sndfile> files;
  files.reserve(kFootprintFiles);
  const std::size_t before = HeapInUse();
  for (std::size_t i = 0; i < kFootprintFiles; ++i) {
    files.push_back(OpenSndfile(f));
    sf_readf_float(files.back().get(), interleaved.data(), 4096);
  }
  const std::size_t after = HeapInUse();
  return static_cast<double>(after - before) / kFootprintFiles;
}

// The reads a chunk walk needs: one 8-byte header per chunk up to SSND.
void WalkChunkHeaders(int fd) {
  off_t position = 12;
  uint8_t head[8];
  while (::pread(fd, head, sizeof head, position) == sizeof head) {
    if (std::memcmp(head, "SSND", 4) == 0) return;
    const uint32_t size = uint32_t{head[4]} << 24 | uint32_t{head[5]} << 16 |
                          uint32_t{head[6]} << 8 | uint32_t{head[7]};
    position += 8 + static_cast<off_t>(size + (size & 1u));
  }
}

void ReadLimitChunkWalk(benchmark::State& state, const BenchFile& f, bool open_each_time) {
  int fd = open_each_time ? -1 : OpenOrThrow(f.path, O_RDONLY);
  for (auto _ : state) {
    if (open_each_time) fd = OpenOrThrow(f.path, O_RDONLY);
    WalkChunkHeaders(fd);
    if (open_each_time) ::close(fd);
  }
  if (!open_each_time) ::close(fd);
}

// The same bytes as the trimmed copy, moved by plain reads and writes
// through a buffer of the same size: the header, then the range.
void PlainCopy(benchmark::State& state, const BenchFile& f,
               const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  const uint32_t piece_frames = 65536;
  std::vector<uint8_t> buffer(std::size_t{piece_frames} * f.frame_bytes);
  for (auto _ : state) {
    const int source = OpenOrThrow(f.path, O_RDONLY);
    ::unlink(destination.c_str());
    const int out = OpenOrThrow(destination, O_WRONLY | O_CREAT | O_TRUNC);
    bool ok =
        ::pread(source, buffer.data(), f.data_offset, 0) == static_cast<ssize_t>(f.data_offset) &&
        ::write(out, buffer.data(), f.data_offset) == static_cast<ssize_t>(f.data_offset);
    ::lseek(source, static_cast<off_t>(f.data_offset + uint64_t{start} * f.frame_bytes), SEEK_SET);
    uint64_t left = uint64_t{count} * f.frame_bytes;
    while (ok && left != 0) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      ok = ::read(source, buffer.data(), want) == static_cast<ssize_t>(want) &&
           ::write(out, buffer.data(), want) == static_cast<ssize_t>(want);
      left -= want;
    }
    ::close(out);
    ::close(source);
    if (!ok) return state.SkipWithError("copy failed");
  }
  Throughput(state, static_cast<double>(count), static_cast<double>(count) * f.frame_bytes);
}

// ---- set-up ---------------------------------------------------------------

struct Options {
  std::filesystem::path dir;     // empty: a temporary folder, removed at exit
  std::filesystem::path plugin;  // empty: the plug-in beside this executable
  bool real_time = false;
};

// Takes this program's own flags out of argv and puts in the defaults for
// Google Benchmark's that the caller did not give.
Options ParseOptions(int& argc, char** argv, std::vector<std::string>& storage,
                     std::vector<char*>& args) {
  Options options;
  bool repetitions = false;
  bool min_time = false;
  bool interleaving = false;
  args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--aiff_bench_dir=", 0) == 0) {
      options.dir = arg.substr(std::strlen("--aiff_bench_dir="));
    } else if (arg.rfind("--aiff_bench_plugin=", 0) == 0) {
      options.plugin = arg.substr(std::strlen("--aiff_bench_plugin="));
    } else if (arg == "--aiff_bench_time=real") {
      options.real_time = true;
    } else if (arg == "--aiff_bench_time=cpu") {
      options.real_time = false;
    } else {
      repetitions = repetitions || arg.rfind("--benchmark_repetitions", 0) == 0;
      min_time = min_time || arg.rfind("--benchmark_min_time", 0) == 0;
      interleaving = interleaving || arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
      args.push_back(argv[i]);
    }
  }
  storage.emplace_back("--benchmark_display_aggregates_only=true");
  if (!repetitions) storage.emplace_back("--benchmark_repetitions=9");
  if (!min_time) storage.emplace_back("--benchmark_min_time=0.15");
  if (!interleaving) storage.emplace_back("--benchmark_enable_random_interleaving=true");
  for (std::string& s : storage) args.push_back(s.data());
  argc = static_cast<int>(args.size());
  return options;
}

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "aiff_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

template <class Fn>
void Add(const std::string& name, Fn&& fn) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime();
}

// For cases whose work spreads over threads: wall-clock time as well.
template <class Fn>
void AddWall(const std::string& name, Fn&& fn) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

int Run(int argc, char** argv) {
  std::vector<std::string> storage;
  std::vector<char*> args;
  const Options options = ParseOptions(argc, argv, storage, args);
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 2;

  const bool temporary = options.dir.empty();
  const std::filesystem::path dir = temporary ? MakeTempDir() : options.dir;
  std::filesystem::create_directories(dir);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code error;
      if (!dir.empty()) std::filesystem::remove_all(dir, error);
    }
  } cleanup{temporary ? dir : std::filesystem::path()};

  const std::vector<BenchFile> files = MakeLongFiles(dir);
  const BenchFile chunky = MakeManyChunkFile(dir);
  for (const BenchFile& f : files) WarmPageCache(f.path);
  WarmPageCache(chunky.path);
  const PluginLibrary plugin(options.plugin.empty() ? PluginLibrary::DefaultPath()
                                                    : options.plugin);

  const std::vector<BenchFile> thread_files = MakeThreadFiles(dir, 8);
  for (const BenchFile& f : thread_files) WarmPageCache(f.path);

  std::vector<TableRow> rows;
  auto row = [&](std::string task, const BenchFile& f, std::string plugin_name,
                 std::string sndfile_name, std::string limit_name, double frames, double bytes) {
    rows.push_back({std::move(task), f.label, std::move(plugin_name), std::move(sndfile_name),
                    std::move(limit_name), frames, bytes});
  };

  for (const BenchFile& f : files) {
    for (uint32_t request : {4096u, 48000u}) {
      const std::string r = std::to_string(request);
      Add("sndfile_seq_" + r + "/" + f.id,
          [&f, request](benchmark::State& s) { SndfileSequential(s, f, request); });
      Add("plugin_seq25_" + r + "/" + f.id, [&plugin, &f, request](benchmark::State& s) {
        PluginSequential(s, plugin, f, request, false);
      });
      Add("fused_limit_" + r + "/" + f.id,
          [&f, request](benchmark::State& s) { FusedLimitSequential(s, f, request); });
    }
    Add("plugin_seq30_4096/" + f.id,
        [&plugin, &f](benchmark::State& s) { PluginSequential(s, plugin, f, 4096, true); });
    Add("plugin_random/" + f.id,
        [&plugin, &f](benchmark::State& s) { PluginRandom(s, plugin, f); });
    Add("sndfile_random/" + f.id, [&f](benchmark::State& s) { SndfileRandom(s, f); });
    Add("fused_limit_random/" + f.id, [&f](benchmark::State& s) { FusedLimitRandom(s, f); });
    Add("fused_limit_seeks/" + f.id, [&f](benchmark::State& s) { FusedLimitWithSeeks(s, f); });
    // Reading alone, for the console: how much of the fused limit the reads are.
    Add("read_limit/" + f.id, [&f](benchmark::State& s) { ReadLimitSequential(s, f, 1); });
  }
  for (const char* request : {"4096", "48000"}) {
    for (const BenchFile& f : files) {
      row(std::string("sequential, ") + request + "-frame requests (25)", f,
          std::string("plugin_seq25_") + request + "/" + f.id,
          std::string("sndfile_seq_") + request + "/" + f.id,
          std::string("fused_limit_") + request + "/" + f.id, f.frames,
          static_cast<double>(f.data_bytes()));
    }
  }
  for (const BenchFile& f : files) {
    row("sequential, 4096-frame requests (30)", f, "plugin_seq30_4096/" + f.id,
        "sndfile_seq_4096/" + f.id, "fused_limit_4096/" + f.id, f.frames,
        static_cast<double>(f.data_bytes()));
  }
  for (const BenchFile& f : files) {
    row("sequential, 4096 (25); limit seeks each read", f, "plugin_seq25_4096/" + f.id,
        "sndfile_seq_4096/" + f.id, "fused_limit_seeks/" + f.id, f.frames,
        static_cast<double>(f.data_bytes()));
  }
  const double random_frames = static_cast<double>(kRandomRequests) * kRandomFrames;
  for (const BenchFile& f : files) {
    row("10000 random 4096-frame requests (25)", f, "plugin_random/" + f.id,
        "sndfile_random/" + f.id, "fused_limit_random/" + f.id, random_frames,
        random_frames * f.frame_bytes);
  }

  for (uint32_t threads : {1u, 2u, 4u, 8u}) {
    const std::string t = std::to_string(threads);
    AddWall("plugin_threads_" + t, [&plugin, &thread_files, threads](benchmark::State& s) {
      ImportInThreads(s, &plugin, thread_files, threads);
    });
    AddWall("fused_limit_threads_" + t, [&thread_files, threads](benchmark::State& s) {
      ImportInThreads(s, nullptr, thread_files, threads);
    });
    const BenchFile& f = thread_files[0];
    rows.push_back({t + " thread" + (threads == 1 ? "" : "s") + ", a 2-minute file each (25)",
                    f.label, "plugin_threads_" + t, "", "fused_limit_threads_" + t,
                    static_cast<double>(f.frames) * threads,
                    static_cast<double>(f.data_bytes()) * threads, true});
  }

  const BenchFile& six = files[5];
  Add("plugin_mono_streams/" + six.id,
      [&plugin, &six](benchmark::State& s) { PluginMonoStreams(s, plugin, six); });
  Add("sndfile_mono_streams/" + six.id,
      [&six](benchmark::State& s) { SndfileMonoStreams(s, six); });
  Add("read_limit_x6/" + six.id, [&six](benchmark::State& s) {
    ReadLimitSequential(s, six, static_cast<uint32_t>(six.channels));
  });
  row("6 mono streams, one after the other", six, "plugin_mono_streams/" + six.id,
      "sndfile_mono_streams/" + six.id, "read_limit_x6/" + six.id,
      static_cast<double>(six.frames) * 6, static_cast<double>(six.data_bytes()) * 6);

  Add("plugin_get_info/" + chunky.id,
      [&plugin, &chunky](benchmark::State& s) { PluginGetInfo(s, plugin, chunky); });
  Add("read_limit_walk/" + chunky.id,
      [&chunky](benchmark::State& s) { ReadLimitChunkWalk(s, chunky, false); });
  Add("plugin_open_info_dispose/" + chunky.id,
      [&plugin, &chunky](benchmark::State& s) { PluginOpenDescribeDispose(s, plugin, chunky); });
  Add("sndfile_open_close/" + chunky.id,
      [&chunky](benchmark::State& s) { SndfileOpenClose(s, chunky); });
  Add("read_limit_open_walk/" + chunky.id,
      [&chunky](benchmark::State& s) { ReadLimitChunkWalk(s, chunky, true); });
  row("get-info on an open file (37)", chunky, "plugin_get_info/" + chunky.id, "",
      "read_limit_walk/" + chunky.id, 0, 0);
  row("open + get-info + dispose (39, 37, 9)", chunky, "plugin_open_info_dispose/" + chunky.id,
      "sndfile_open_close/" + chunky.id, "read_limit_open_walk/" + chunky.id, 0, 0);

  for (const BenchFile* f : {&files[0], &files[1]}) {
    const auto rate = static_cast<uint32_t>(f->rate);
    const uint32_t start = rate * 150;
    const uint32_t count = rate * 300;
    const std::filesystem::path destination = dir / ("trim_" + f->id + ".aiff");
    Add("plugin_trim/" + f->id, [&plugin, f, destination, start, count](benchmark::State& s) {
      PluginTrim(s, plugin, *f, destination, start, count);
    });
    Add("plain_copy/" + f->id, [f, destination, start, count](benchmark::State& s) {
      PlainCopy(s, *f, destination, start, count);
    });
    row("trim of a 5-minute range (44)", *f, "plugin_trim/" + f->id, "", "plain_copy/" + f->id,
        count, static_cast<double>(count) * f->frame_bytes);
  }

  for (const BenchFile& f : files) CheckLimitAgainstPlugin(plugin, f);

  // Measured before any benchmark runs, while the heap holds little else.
  std::vector<std::array<double, 2>> footprints;
  for (const BenchFile& f : files) {
    footprints.push_back({PluginBytesPerFile(plugin, f), SndfileBytesPerFile(f)});
  }

  TableReporter reporter(rows, options.real_time);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nMemory per open file: heap in use after open, get-info and a first 4096-frame "
      "import,\nper file of %zu open at once (the plug-in's with the foundation's file "
      "object).\n\n",
      kFootprintFiles);
  std::printf("| %-24s | %12s | %12s |\n", "file", "plug-in", "libsndfile");
  std::printf("|%s|%s|%s|\n", std::string(26, '-').c_str(),
              std::string(13, '-').append(":").c_str(), std::string(13, '-').append(":").c_str());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::printf("| %-24s | %8.1f KiB | %8.1f KiB |\n", files[i].label.c_str(),
                footprints[i][0] / 1024, footprints[i][1] / 1024);
  }
  return 0;
}

}  // namespace
}  // namespace aiff_bench

int main(int argc, char** argv) {
  try {
    return aiff_bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "aiff_bench: %s\n", error.what());
    return 1;
  }
}
