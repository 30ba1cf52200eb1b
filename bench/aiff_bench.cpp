// aiff_bench: what an import costs through xImportEntry, side by side with
// libsndfile doing the same work on the same files and with the fused limit
// (reading the same bytes in 32 KB blocks and converting them with a kernel
// made for the file's layout straight into the channel buffers; for random
// requests, reading exactly each request's bytes). Also: requests that
// stride forward, several threads importing files of their own at once, and
// the memory that each open file costs.
//
// The plug-in is loaded by path, as a host loads it, and reads through the
// real foundation stand-in. Input files are made in a temporary folder (or
// kept in --aiff_bench_dir=DIR) and read once before anything is measured, so
// every reader finds them in the page cache. Each benchmark runs several
// repetitions (Google Benchmark's --benchmark_repetitions, default 9; 5 for
// the threads), and the repetitions of all benchmarks run interleaved in
// random order, so that a burst of load from elsewhere on a shared machine
// spreads over all of them instead of spoiling one; the tables at the end are
// built from the medians.
//
//   aiff_bench [--aiff_bench_dir=DIR] [--aiff_bench_time=cpu|real]
//              [--aiff_bench_plugin=PATH] [--aiff_bench_baseline=PATH]
//              [--aiff_bench_limit=avx2|ssse3] [--aiff_bench_layouts=table|all]
//              [--aiff_bench_thread_seconds=S] [--aiff_bench_check]
//              [--benchmark_filter=REGEX] [other Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_host.h"
#include "bench_readers.h"
#include "bench_report.h"
#include "bench_threads.h"
#include "foundation_control/control.h"
#include "fused_limit.h"

namespace aiff_bench {
namespace {

// One pass of the random requests delivers 10000 * 4096 = 40,960,000 frames, whatever the file's
// length. Run computes the frames and bytes of its table rows from the same two constants.
constexpr uint32_t kRandomRequests = 10000;
constexpr uint32_t kRandomFrames = 4096;
// The forward stride: 100 frames every 1100, as an overview or a scrub asks.
constexpr uint32_t kStrideFrames = 100;
// Counted from the start of one request to the start of the next, so 1000 frames are skipped
// between requests and a pass delivers about one frame in eleven.
constexpr uint32_t kStridePeriod = 1100;

// `frames` and `bytes` are the work of one iteration; the library wants totals over the run, hence
// the product. Call it after the timing loop, when the iteration count is final.
void Throughput(benchmark::State& state, double frames, double bytes) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * frames));
  state.SetBytesProcessed(static_cast<int64_t>(iterations * bytes));
}

// Reads `bytes` bytes from `position` in blocks of at most 32 KB.
bool ReadRange(int fd, uint64_t position, uint64_t bytes, std::vector<uint8_t>& block) {
  // One seek is enough for the whole range, because each read moves the descriptor's offset on by
  // what it delivered. The bytes are overwritten block after block: only the cost of reading them
  // matters here.
  if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return false;
  while (bytes != 0) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
    const ssize_t got = ::read(fd, block.data(), want);
    // A short read is fine and the loop asks again for the rest. Zero means the file ended before
    // the range did; it has to count as failure, since `bytes` would otherwise never reach 0.
    if (got <= 0) return false;
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

// Positions of the random requests, the same for every reader of a file.
std::vector<int64_t> RandomPositions(const BenchFile& f) {
  // The seed is the frame count, so each call for one file gives the same sequence and the
  // plug-in, libsndfile and the fused limit answer identical requests. Another file of equal
  // length gets that sequence too.
  std::mt19937_64 random(f.frames);
  // Both ends are inclusive: the largest position is frames - 4096, whose request ends exactly at
  // the last frame. The file must hold at least 4096 frames, or the range would be upside down.
  std::uniform_int_distribution<int64_t> pick(0, int64_t{f.frames} - kRandomFrames);
  std::vector<int64_t> positions(kRandomRequests);
  for (int64_t& p : positions) p = pick(random);
  return positions;
}

// Positions of the forward stride over the whole file.
std::vector<int64_t> StridePositions(const BenchFile& f) {
  std::vector<int64_t> positions;
  // Only requests that fit whole are kept. With 2300 frames the positions are 0, 1100 and 2200, as
  // 2200 + 100 = 2300; with 2299 frames the last one drops out. A file shorter than 100 frames
  // gives none.
  for (int64_t p = 0; p + kStrideFrames <= f.frames; p += kStridePeriod) positions.push_back(p);
  return positions;
}

// ---- the plug-in ----------------------------------------------------------

void PluginSequential(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f,
                      uint32_t request, bool by_selector_30) {
  // The file is opened and the buffers are allocated before the timing loop, so the figure holds
  // imports alone. PluginOpenDescribeDispose measures the opening.
  PluginFile file(plugin, f.path);
  ChannelBuffers buffers(file.channels(), request);
  ImportLoop loop(file, buffers.pointers());
  for (auto _ : state) {
    // ImportSequential is given no position, so the place in the file carries over from call to
    // call. Without this reset the second iteration would carry on from the end of the file.
    if (by_selector_30) file.ResetPosition();
    // Each request asks for the full count, the last one too. With 10000 frames and requests of
    // 4096 they start at 0, 4096 and 8192, and the third reaches past the 1808 frames that are
    // left.
    for (int64_t p = 0; p < f.frames; p += request) {
      const int32_t result =
          by_selector_30 ? loop.ImportSequential(request) : loop.Import(p, request);
      // The library requires the loop to be left at once after SkipWithError, so every failure in
      // these benchmarks returns from the function directly.
      if (result != 0) return state.SkipWithError("import failed");
    }
    // Tells the compiler that the channel buffers may be read by someone else, so it cannot drop
    // the writes to them as unused.
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void PluginRequests(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f,
                    const std::vector<int64_t>& positions, uint32_t frames) {
  // Serves both the random requests and the forward stride; only the list of positions and the
  // request length differ. The caller builds the list before the call, so making it is not timed.
  PluginFile file(plugin, f.path);
  ChannelBuffers buffers(file.channels(), frames);
  ImportLoop loop(file, buffers.pointers());
  for (auto _ : state) {
    for (int64_t p : positions) {
      if (loop.Import(p, frames) != 0) return state.SkipWithError("import failed");
    }
    benchmark::ClobberMemory();
  }
  // The bytes are those of the frames asked for, not those that a reader took from the file.
  // Readers that fetch more than they deliver are thus compared on the same useful work.
  const double delivered = static_cast<double>(positions.size()) * frames;
  Throughput(state, delivered, delivered * f.frame_bytes);
}

// Each channel as a mono stream of its own: open, get-info for that stream,
// import it all in 4096-frame requests, dispose.
void PluginMonoStreams(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f) {
  // This setting belongs to the process and not to one file, and the other benchmarks run
  // interleaved with this one. It therefore goes back to false on the failure path as well as at
  // the end.
  foundation_control::SetMultipleSequences(true);
  ChannelBuffers buffer(1, 4096);
  for (auto _ : state) {
    for (int32_t stream = 0; stream < f.channels; ++stream) {
      // Built inside the timed loop on purpose: opening and disposing are part of the cost of each
      // stream. The import loop is declared after the file it uses, so it is destroyed first.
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
  // Counted as if each stream needed the whole file, since the channels are interleaved: a
  // 6-channel file counts six times its data. SndfileMonoStreams and the row in Run use the same
  // count.
  Throughput(state, static_cast<double>(f.frames) * f.channels,
             static_cast<double>(f.data_bytes()) * f.channels);
}

void PluginGetInfo(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f) {
  // One file stays open for all iterations, so what is timed is the call repeated on a file that
  // has already been opened.
  PluginFile file(plugin, f.path);
  for (auto _ : state) {
    if (file.GetInfo(0) != 0) return state.SkipWithError("get-info failed");
  }
}

void PluginOpenDescribeDispose(benchmark::State& state, const PluginLibrary& plugin,
                               const BenchFile& f) {
  // The constructor and the destructor are the whole measured work: the object is a temporary of
  // the loop body and dies before the next iteration starts.
  for (auto _ : state) PluginFile file(plugin, f.path);
}

void PluginTrim(benchmark::State& state, const PluginLibrary& plugin, const BenchFile& f,
                const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  // Each iteration writes to the same destination, and only the trimmed range counts towards
  // throughput, not the header. PlainCopy counts the same way.
  for (auto _ : state) {
    if (TrimFile(plugin, f.path, destination, start, count) != 0) {
      return state.SkipWithError("trim failed");
    }
  }
  Throughput(state, static_cast<double>(count), static_cast<double>(count) * f.frame_bytes);
}

// The foundation's reads and bytes read for one pass of the forward stride.
std::array<double, 2> PluginStrideReads(const PluginLibrary& plugin, const BenchFile& f) {
  PluginFile file(plugin, f.path);
  ChannelBuffers buffers(file.channels(), kStrideFrames);
  ImportLoop loop(file, buffers.pointers());
  // Reset after the file is open, so that the reads made by opening and describing it stay out of
  // the counts. SndfileStrideReads clears its own counters at the same point.
  foundation_control::ResetCallCounts();
  for (int64_t p : StridePositions(f)) {
    if (loop.Import(p, kStrideFrames) != 0) throw std::runtime_error("stride import failed");
  }
  const foundation_control::Counters counters = foundation_control::GetCounters();
  return {static_cast<double>(counters.reads), static_cast<double>(counters.bytes_read)};
}

// ---- libsndfile -----------------------------------------------------------

struct SndfileCloser {
  // unique_ptr calls its deleter only for a pointer that is not null, so a failed sf_open never
  // reaches sf_close.
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

Sndfile OpenSndfile(const BenchFile& f) {
  // libsndfile wants the format field to be zero when it opens an ordinary file for reading, hence
  // the cleared struct.
  SF_INFO info{};
  Sndfile file(sf_open(f.path.c_str(), SFM_READ, &info));
  // Callers size their buffers from the BenchFile and not from what libsndfile reports. A file
  // with more channels than expected would make sf_readf_float write past the interleaved buffer,
  // so a mismatch has to stop the run.
  if (!file || info.channels != f.channels || info.frames != f.frames) {
    throw std::runtime_error("libsndfile cannot read " + f.path.string());
  }
  return file;
}

// The host wants one buffer per channel; libsndfile gives interleaved frames.
void Deinterleave(const float* interleaved, sf_count_t frames, uint32_t channels,
                  float* const* out) {
  // Channel by channel, so each output buffer is written in one forward run. In stereo, frame 2 of
  // channel 1 comes from index 2 * 2 + 1 = 5. Its time belongs to libsndfile's figure, since a
  // host needs separate channels.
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
    // The previous iteration left the position at the end of the file; without this seek all later
    // iterations would read nothing and look very fast.
    sf_seek(file.get(), 0, SEEK_SET);
    for (;;) {
      // Runs until libsndfile delivers nothing more. A file of 10000 frames read by 4096 gives
      // 4096, 4096, 1808 and then 0, and only the frames really delivered are spread over the
      // channels.
      const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), request);
      if (got <= 0) break;
      Deinterleave(interleaved.data(), got, channels, buffers.pointers());
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void SndfileRequests(benchmark::State& state, const BenchFile& f,
                     const std::vector<int64_t>& positions, uint32_t frames) {
  Sndfile file = OpenSndfile(f);
  const auto channels = static_cast<uint32_t>(f.channels);
  std::vector<float> interleaved(std::size_t{frames} * channels);
  ChannelBuffers buffers(channels, frames);
  for (auto _ : state) {
    for (int64_t p : positions) {
      // Seeks before each request, even when the next position happens to follow on. The positions
      // come from RandomPositions or StridePositions, which keep the whole request inside the
      // file.
      sf_seek(file.get(), p, SEEK_SET);
      const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), frames);
      Deinterleave(interleaved.data(), got, channels, buffers.pointers());
    }
    benchmark::ClobberMemory();
  }
  const double delivered = static_cast<double>(positions.size()) * frames;
  Throughput(state, delivered, delivered * f.frame_bytes);
}

void SndfileMonoStreams(benchmark::State& state, const BenchFile& f) {
  const auto channels = static_cast<uint32_t>(f.channels);
  // sf_readf_float delivers whole frames, so the buffer has to hold all the channels although one
  // is kept. Each stream therefore converts the full file again.
  std::vector<float> interleaved(std::size_t{4096} * channels);
  std::vector<float> mono(4096);
  for (auto _ : state) {
    for (uint32_t stream = 0; stream < channels; ++stream) {
      // Opened once per stream, as PluginMonoStreams opens its file, so both sides pay for the
      // same number of opens.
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
  // The handle lives for one iteration, so sf_close is timed together with sf_open and with the
  // small check in OpenSndfile.
  for (auto _ : state) Sndfile file = OpenSndfile(f);
}

// libsndfile's reads for one pass of the forward stride, counted through its
// virtual I/O over a plain descriptor.
struct CountedFile {
  // The callbacks below are plain function pointers and cannot capture anything; libsndfile hands
  // them a pointer to this struct instead. The position is kept here because pread leaves the
  // descriptor's own offset alone.
  int fd = -1;
  sf_count_t size = 0;
  sf_count_t position = 0;
  double reads = 0;
  double bytes = 0;
};

std::array<double, 2> SndfileStrideReads(const BenchFile& f) {
  CountedFile counted;
  counted.fd = OpenOrThrow(f.path, O_RDONLY);
  counted.size = static_cast<sf_count_t>(std::filesystem::file_size(f.path));
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* data) { return static_cast<CountedFile*>(data)->size; };
  io.seek = [](sf_count_t offset, int whence, void* data) {
    auto* c = static_cast<CountedFile*>(data);
    // The three cases follow lseek, but nothing is asked of the system: a seek only changes the
    // number that the next pread uses. With a size of 1000, an offset of -8 from SEEK_END gives
    // 992.
    c->position = whence == SEEK_SET   ? offset
                  : whence == SEEK_CUR ? c->position + offset
                                       : c->size + offset;
    return c->position;
  };
  io.read = [](void* out, sf_count_t count, void* data) -> sf_count_t {
    auto* c = static_cast<CountedFile*>(data);
    // The end of the file and an error both come back as 0 bytes and are not counted, so `reads`
    // holds only the calls that delivered data.
    const ssize_t n = ::pread(c->fd, out, static_cast<std::size_t>(count), c->position);
    if (n <= 0) return 0;
    c->position += n;
    c->reads += 1;
    c->bytes += static_cast<double>(n);
    return n;
  };
  // The file is opened with SFM_READ, so there is nothing to write and the callback reports 0
  // bytes taken.
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* data) { return static_cast<CountedFile*>(data)->position; };
  SF_INFO info{};
  // libsndfile keeps the address of `counted` for as long as the handle lives, so the struct must
  // stay where it is until the handle is closed.
  Sndfile file(sf_open_virtual(&io, SFM_READ, &info, &counted));
  if (!file) {
    ::close(counted.fd);
    throw std::runtime_error("libsndfile cannot read " + f.path.string());
  }
  std::vector<float> interleaved(std::size_t{kStrideFrames} * static_cast<uint16_t>(f.channels));
  // Opening has already read the header through the same callbacks; clearing the counters here
  // leaves the reads of the stride alone.
  counted.reads = 0;
  counted.bytes = 0;
  for (int64_t p : StridePositions(f)) {
    sf_seek(file.get(), p, SEEK_SET);
    sf_readf_float(file.get(), interleaved.data(), kStrideFrames);
  }
  // The handle is closed before its descriptor, so that any callback made by sf_close still finds
  // an open file.
  file.reset();
  ::close(counted.fd);
  return {counted.reads, counted.bytes};
}

// ---- the limits -----------------------------------------------------------

void ReadLimitSequential(benchmark::State& state, const BenchFile& f, uint32_t passes) {
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  for (auto _ : state) {
    // `passes` is how often the audio data is read in one iteration: 1 for the plain limit, the
    // channel count for the comparison with mono streams. ReadRange sets the position itself, so
    // each pass starts at the first frame.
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

void FusedLimitSequential(benchmark::State& state, const BenchFile& f, LimitKernel kernel,
                          uint32_t request) {
  // A layout may have no kernel, in which case the lookup gives null. The benchmark then reports
  // itself as skipped instead of calling through a null pointer; the other limits do the same.
  if (kernel == nullptr) return state.SkipWithError("no limit kernel");
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), request);
  for (auto _ : state) {
    // Reading and converting share one block, so a file of any length needs only that block and
    // the buffers of one request. `request` sets how far the channel buffers are filled before
    // starting over.
    if (!ReadAndConvert(fd, f, kernel, 0, f.frames, block, buffers, request)) {
      ::close(fd);
      return state.SkipWithError("read failed");
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

// The fused limit under the plug-in's rule for reading: through the host's
// file object, every 32 KB read setting the position first. What is left
// between this and the plug-in is the plug-in's own work per request and
// per block.
void FusedLimitWithSeeks(benchmark::State& state, const BenchFile& f, LimitKernel kernel) {
  if (kernel == nullptr) return state.SkipWithError("no limit kernel");
  FoundationFile file(f.path);
  if (!file.open()) return state.SkipWithError("cannot open");
  // The division rounds down so that no frame is split between two reads. With 6-byte frames a
  // block of 32768 bytes holds 5461 frames, or 32766 bytes, and the last 2 bytes are not used.
  const uint32_t block_frames = kReadBlock / f.frame_bytes;
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), 4096);
  for (auto _ : state) {
    // The place within the current request is kept outside the block loop because blocks and
    // requests do not end together. A block of 5461 frames fills one 4096-frame request and the
    // first 1365 frames of the next.
    uint32_t entry = 0;
    for (uint64_t frame = 0; frame < f.frames;) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(f.frames - frame, block_frames));
      // The offset is computed in 64 bits because `frame` is 64 bits wide, so it does not wrap in
      // a long file. `want` is at most one block, which keeps the byte count small.
      if (!file.ReadAt(f.data_offset + frame * f.frame_bytes, block.data(), want * f.frame_bytes)) {
        return state.SkipWithError("read failed");
      }
      ConvertIntoRequests(kernel, f, block.data(), want, buffers, 4096, entry);
      frame += want;
    }
    benchmark::ClobberMemory();
  }
  Throughput(state, static_cast<double>(f.frames), static_cast<double>(f.data_bytes()));
}

void FusedLimitRandom(benchmark::State& state, const BenchFile& f, LimitKernel kernel) {
  if (kernel == nullptr) return state.SkipWithError("no limit kernel");
  // Built before the timing loop, and from the same seed as the list given to the plug-in and
  // libsndfile, so all three read at the same places in the same order.
  const std::vector<int64_t> positions = RandomPositions(f);
  const int fd = OpenOrThrow(f.path, O_RDONLY);
  std::vector<uint8_t> block(kReadBlock);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), kRandomFrames);
  for (auto _ : state) {
    for (int64_t p : positions) {
      if (!ReadAndConvert(fd, f, kernel, p, kRandomFrames, block, buffers, kRandomFrames)) {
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

// The forward stride by whole-block reading: the reads that reading only
// whole blocks needs, each request converted from the block held.
void WholeBlockStride(benchmark::State& state, const BenchFile& f, LimitKernel kernel) {
  if (kernel == nullptr) return state.SkipWithError("no limit kernel");
  const std::vector<int64_t> positions = StridePositions(f);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), kStrideFrames);
  for (auto _ : state) {
    // A new reader for each iteration starts with no block held. If it were kept, a block left
    // from the previous pass could spare the next pass a read.
    WholeBlockReader reader(f, kernel);
    for (int64_t p : positions) {
      // Converts straight from the block that the reader holds. Requests 1100 frames apart often
      // fall in the same block, and then no new read is needed.
      if (!reader.Request(static_cast<uint64_t>(p), kStrideFrames, buffers.pointers())) {
        return state.SkipWithError("read failed");
      }
    }
    benchmark::ClobberMemory();
  }
  const double delivered = static_cast<double>(positions.size()) * kStrideFrames;
  Throughput(state, delivered, delivered * f.frame_bytes);
}

std::array<double, 2> WholeBlockStrideReads(const BenchFile& f, LimitKernel kernel) {
  WholeBlockReader reader(f, kernel);
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), kStrideFrames);
  for (int64_t p : StridePositions(f)) {
    if (!reader.Request(static_cast<uint64_t>(p), kStrideFrames, buffers.pointers())) {
      throw std::runtime_error("whole-block reading failed");
    }
  }
  // The reader counts its reads, and each is entered as one full block. With 500 reads of 32 KiB
  // the byte figure is 500 * 32768 = 16,384,000.
  return {static_cast<double>(reader.reads()), static_cast<double>(reader.reads()) * kReadBlock};
}

// ---- checks: the limit does the plug-in's work ----------------------------

// Frames [first, first + count) of `f` from the plug-in and from `kernel`
// (given exactly those bytes, so that a read past them would show under a
// memory checker), bit for bit.
void CheckKernel(const PluginFile& file, const BenchFile& f, LimitKernel kernel, const char* isa,
                 uint32_t first, uint32_t count) {
  const auto channels = static_cast<uint32_t>(f.channels);
  ChannelBuffers from_plugin(channels, count);
  ChannelBuffers from_limit(channels, count);
  // The plug-in's values are the reference. Any result other than 0 ends the whole run, since
  // nothing measured afterwards would mean much without this comparison.
  if (file.Import(first, count, from_plugin.pointers()) != 0) {
    throw std::runtime_error("cannot import from " + f.path.string());
  }
  const std::vector<uint8_t> raw = ReadFrames(f, first, count);
  // The kernel is called without a test for null, so the caller must not pass one. The channel
  // buffers hold exactly `count` frames, as the raw bytes do, so a write past the end would show
  // as well.
  kernel(raw.data(), from_limit.pointers(), count);
  for (uint32_t c = 0; c < channels; ++c) {
    // Compares the bytes of the floats, 4 for each, and not their values. This tells -0.0 from
    // 0.0, and treats two NaNs with the same bits as equal, which == would not.
    if (std::memcmp(from_plugin.pointers()[c], from_limit.pointers()[c], count * 4) != 0) {
      throw std::runtime_error(std::string("the fused limit (") + isa + ") differs from the " +
                               "plug-in on " + f.label + ", frames " + std::to_string(first) +
                               " to " + std::to_string(first + count) + ", channel " +
                               std::to_string(c));
    }
  }
}

// On a processor with neither instruction set the list is empty. The kernel checks then compare
// nothing, and Run prints a different message for --aiff_bench_check.
std::vector<LimitIsa> AvailableIsas() {
  std::vector<LimitIsa> isas;
  for (LimitIsa isa : {LimitIsa::kAvx2, LimitIsa::kSsse3}) {
    if (LimitIsaAvailable(isa)) isas.push_back(isa);
  }
  return isas;
}

// Every kernel of every instruction set this processor has, on a short file
// of its layout: every count from 1 to 40 (around the vector steps) and a
// long one, from frame 0 and from an odd frame.
void CheckEveryLayout(const PluginLibrary& plugin, const std::filesystem::path& dir) {
  uint64_t seed = 1000;
  for (const FrameLayout& layout : LimitLayouts()) {
    // With 1031 frames the long runs are 1031 frames from frame 0 and 1028 from frame 3. In steps
    // of eight these leave 7 and 4 frames over, so the tail of a kernel is tested after a long
    // body too. Each layout gets a seed of its own.
    const BenchFile f = MakeCheckFile(dir, layout, 1031, seed++);
    {
      // The inner braces end the life of this object, and so close the file, before the file is
      // removed below.
      const PluginFile file(plugin, f.path);
      for (LimitIsa isa : AvailableIsas()) {
        const LimitKernel kernel = FindLimitKernel(layout, isa);
        // For each instruction set this makes 2 * 41 = 82 comparisons: forty short counts and one
        // long one from each of the two starting frames.
        for (uint32_t first : {0u, 3u}) {
          for (uint32_t count = 1; count <= 40; ++count) {
            CheckKernel(file, f, kernel, IsaName(isa), first, count);
          }
          CheckKernel(file, f, kernel, IsaName(isa), first, f.frames - first);
        }
      }
    }
    std::filesystem::remove(f.path);
  }
}

// The first frames of a measured file, and some in the middle.
void CheckLimitOnFile(const PluginLibrary& plugin, const BenchFile& f) {
  const PluginFile file(plugin, f.path);
  for (LimitIsa isa : AvailableIsas()) {
    const LimitKernel kernel = FindLimitKernel(f.layout(), isa);
    // A measured file may have a layout that the limit does not cover. There is nothing to compare
    // then, and the limit's benchmarks for that file report a skip.
    if (kernel == nullptr) continue;
    // 4099 frames from frame 7 end at 4106, so the import is neither aligned to 4096 frames nor a
    // multiple of them in length.
    CheckKernel(file, f, kernel, IsaName(isa), 7, 4099);
    // The range must end inside the file: frames / 2 + 1 + 9000 fits only from 18001 frames
    // upwards.
    CheckKernel(file, f, kernel, IsaName(isa), f.frames / 2 + 1, 9000);
  }
}

// ---- memory per open file -------------------------------------------------

// Heap bytes in use by this process.
std::size_t HeapInUse() {
  // uordblks counts what is in use in malloc's arenas, while hblkhd counts the large blocks that
  // malloc maps separately. Without the second term big buffers would be missing from the
  // footprint.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

constexpr std::size_t kFootprintFiles = 32;

// What each of 32 files open at once costs, after get-info and a first
// 4096-frame import: the plug-in's context, handler and buffers and the
// foundation's file object. The host side's own records and path, measured on
// as many sessions that are never opened, are taken off.
double PluginBytesPerFile(const PluginLibrary& plugin, const BenchFile& f) {
  // Allocated before the first reading of the heap and shared by all the files, so the host's
  // channel buffers are not part of any difference taken below.
  ChannelBuffers buffers(static_cast<uint32_t>(f.channels), 4096);
  // Both arrays are allocated with all slots empty before the heap is read. The space of the
  // objects themselves therefore cancels out, and only what they allocate once constructed is
  // seen.
  std::unique_ptr<std::optional<hostside::FileSession>[]> unopened(
      new std::optional<hostside::FileSession>[kFootprintFiles]);
  std::unique_ptr<std::optional<PluginFile>[]> files(
      new std::optional<PluginFile>[kFootprintFiles]);
  const std::size_t start = HeapInUse();
  for (std::size_t i = 0; i < kFootprintFiles; ++i) {
    unopened[i].emplace(plugin, f.path);
    // The session was never opened, so it is told that there is nothing to end when it is
    // destroyed.
    unopened[i]->set_ending(hostside::FileSession::Ending::kNothing);
  }
  const std::size_t host_side = HeapInUse() - start;
  const std::size_t before = HeapInUse();
  for (std::size_t i = 0; i < kFootprintFiles; ++i) {
    files[i].emplace(plugin, f.path);
    // The import comes before the last reading so that memory taken only at the first import is
    // counted. The file then stays open, so all 32 hold their memory at the same moment.
    if (files[i]->Import(0, 4096, buffers.pointers()) != 0) throw std::runtime_error("import");
  }
  const std::size_t after = HeapInUse();
  // If the open files add 3,200,000 bytes and the unopened sessions took 64,000, the result is
  // (3,200,000 - 64,000) / 32 = 98,000 bytes per file. Nothing may be released between the
  // readings, so both arrays live until the function returns.
  return static_cast<double>(after - before - host_side) / kFootprintFiles;
}

// The same for libsndfile: sf_open and a first 4096-frame read.
double SndfileBytesPerFile(const BenchFile& f) {
  std::vector<float> interleaved(std::size_t{4096} * static_cast<uint16_t>(f.channels));
  std::vector<Sndfile> files;
  // Reserved before the first reading; otherwise the growth of the vector itself would be counted
  // as libsndfile's memory.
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
  // The first chunk starts after the 12 bytes of the FORM header: the id, the size and the form
  // type, 4 bytes each.
  off_t position = 12;
  uint8_t head[8];
  // A short or failed read ends the walk, so a file without SSND stops at its end. pread also
  // leaves the offset alone, so a descriptor kept open can be walked again without a seek.
  while (::pread(fd, head, sizeof head, position) == sizeof head) {
    if (std::memcmp(head, "SSND", 4) == 0) return;
    // Sizes in an AIFF file are big-endian. The bytes are widened to unsigned 32 bits before the
    // shift, so a top byte of 0x80 or more does not end up in a sign bit.
    const uint32_t size = uint32_t{head[4]} << 24 | uint32_t{head[5]} << 16 |
                          uint32_t{head[6]} << 8 | uint32_t{head[7]};
    // A chunk with an odd size is followed by a pad byte that its size leaves out. A size of 5
    // moves on by 8 + 6 = 14 bytes, a size of 18 by 26. Even a size of 0 moves on by the 8-byte
    // header.
    position += 8 + static_cast<off_t>(size + (size & 1u));
  }
}

void ReadLimitChunkWalk(benchmark::State& state, const BenchFile& f, bool open_each_time) {
  // The two modes stand against two tasks of the plug-in: a file kept open against get-info alone,
  // and one opened and closed in each iteration against open, get-info and dispose.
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
  // The header passes through this buffer as well, so data_offset must not be larger than it. With
  // 6-byte frames it holds 65536 * 6 = 393,216 bytes.
  std::vector<uint8_t> buffer(std::size_t{piece_frames} * f.frame_bytes);
  for (auto _ : state) {
    const int source = OpenOrThrow(f.path, O_RDONLY);
    ::unlink(destination.c_str());
    // The old copy has just been unlinked, so each iteration creates a new file and pays for its
    // pages anew instead of cutting down the one before it.
    const int out = OpenOrThrow(destination, O_WRONLY | O_CREAT | O_TRUNC);
    // The && keeps the order: the header is written only if it was read in full. pread does not
    // move the source's offset, which the seek below then sets to the first frame of the range.
    bool ok =
        ::pread(source, buffer.data(), f.data_offset, 0) == static_cast<ssize_t>(f.data_offset) &&
        ::write(out, buffer.data(), f.data_offset) == static_cast<ssize_t>(f.data_offset);
    ::lseek(source, static_cast<off_t>(f.data_offset + uint64_t{start} * f.frame_bytes), SEEK_SET);
    uint64_t left = uint64_t{count} * f.frame_bytes;
    while (ok && left != 0) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      // A short read or write counts as failure and is not continued, so `left` can go down by
      // `want` each time. The loop stops on the first failure, and both files are closed before
      // the benchmark is skipped.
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
  // Another build of the plug-in to measure beside it; it shares this
  // build's foundation, so it must be built against the same headers.
  std::filesystem::path baseline;
  // Decides which of the two measured times the report tables use; it is handed to the reporter
  // and does not change how the benchmarks run.
  bool real_time = false;
  std::optional<LimitIsa> isa;  // empty: AVX2 where the processor has it
  bool all_layouts = false;
  double thread_seconds = 1.0;
  bool check_only = false;
};

// Takes this program's own flags out of argv and puts in the defaults for
// Google Benchmark's that the caller did not give.
Options ParseOptions(int& argc, char** argv, std::vector<std::string>& storage,
                     std::vector<char*>& args) {
  Options options;
  // These three record whether the caller gave a flag of Google Benchmark's, so that the default
  // added after the loop does not override it.
  bool repetitions = false;
  bool min_time = false;
  bool interleaving = false;
  args.push_back(argv[0]);
  // Matches only at the start of the argument and only with the equals sign: "--aiff_bench_dir=/x"
  // gives "/x", while "--aiff_bench_dir" alone gives nothing and ends as an unknown flag.
  auto value = [](const std::string& arg, const char* flag) -> std::optional<std::string> {
    const std::string prefix = std::string(flag) + "=";
    if (arg.rfind(prefix, 0) != 0) return std::nullopt;
    return arg.substr(prefix.size());
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (auto v = value(arg, "--aiff_bench_dir")) {
      options.dir = *v;
    } else if (auto p = value(arg, "--aiff_bench_plugin")) {
      options.plugin = *p;
    } else if (auto b = value(arg, "--aiff_bench_baseline")) {
      options.baseline = *b;
    } else if (arg == "--aiff_bench_time=real" || arg == "--aiff_bench_time=cpu") {
      options.real_time = arg == "--aiff_bench_time=real";
    } else if (arg == "--aiff_bench_limit=avx2" || arg == "--aiff_bench_limit=ssse3") {
      options.isa = arg == "--aiff_bench_limit=avx2" ? LimitIsa::kAvx2 : LimitIsa::kSsse3;
    } else if (arg == "--aiff_bench_layouts=table" || arg == "--aiff_bench_layouts=all") {
      options.all_layouts = arg == "--aiff_bench_layouts=all";
    } else if (auto s = value(arg, "--aiff_bench_thread_seconds")) {
      options.thread_seconds = std::atof(s->c_str());
      // Written as a negated comparison so that NaN is refused as well. Text that is not a number
      // becomes 0 in atof and fails here too.
      if (!(options.thread_seconds >= 1.0)) {
        throw std::runtime_error("--aiff_bench_thread_seconds takes at least 1");
      }
    } else if (arg == "--aiff_bench_check") {
      options.check_only = true;
    } else if (arg.rfind("--aiff_bench_", 0) == 0) {
      // Reached by misspelled flags, and also by known ones with a value that is not accepted,
      // such as --aiff_bench_time=wall. Stopping here avoids a long run with a setting that was
      // silently ignored.
      throw std::runtime_error("unknown flag " + arg);
    } else {
      repetitions = repetitions || arg.rfind("--benchmark_repetitions", 0) == 0;
      min_time = min_time || arg.rfind("--benchmark_min_time", 0) == 0;
      interleaving = interleaving || arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
      // Anything else goes on to Google Benchmark, which reports what it does not know. The
      // pointers are those of argv, so these strings need no storage of their own.
      args.push_back(argv[i]);
    }
  }
  storage.emplace_back("--benchmark_display_aggregates_only=true");
  if (!repetitions) storage.emplace_back("--benchmark_repetitions=9");
  if (!min_time) storage.emplace_back("--benchmark_min_time=0.15");
  if (!interleaving) storage.emplace_back("--benchmark_enable_random_interleaving=true");
  // The pointers are taken only after the last string has been added: a growing vector moves its
  // strings, and short ones keep their text inside the object. `storage` and `args` belong to the
  // caller and must outlive the use of argv.
  for (std::string& s : storage) args.push_back(s.data());
  argc = static_cast<int>(args.size());
  return options;
}

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "aiff_bench_XXXXXX").string();
  // mkdtemp writes the name it chose over the X characters, so it needs a writable string, and
  // `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The callable is stored and runs only in RunSpecifiedBenchmarks, so whatever it captures by
// reference must live until then. CPU time is taken for the whole process, so work on other
// threads is included.
template <class Fn>
benchmark::internal::Benchmark* Add(const std::string& name, Fn&& fn) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime();
}

void PrintMemoryTable(const std::vector<BenchFile>& files,
                      const std::vector<std::array<double, 2>>& footprints) {
  std::printf(
      "\nMemory per open file: heap in use after open, get-info and a first 4096-frame "
      "import,\nper file of %zu open at once (the plug-in's with the foundation's file "
      "object).\n\n",
      kFootprintFiles);
  std::printf("| %-24s | %12s | %12s |\n", "file", "plug-in", "libsndfile");
  std::printf("|%s|%s|%s|\n", std::string(26, '-').c_str(),
              std::string(13, '-').append(":").c_str(), std::string(13, '-').append(":").c_str());
  // The two lists go by index: entry i of `footprints` belongs to file i, with the plug-in first
  // and libsndfile second, in the order in which Run fills them.
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::printf("| %-24s | %8.1f KiB | %8.1f KiB |\n", files[i].label.c_str(),
                footprints[i][0] / 1024, footprints[i][1] / 1024);
  }
}

struct StrideReads {
  std::string reader;
  std::array<double, 2> reads_and_bytes;
};

void PrintStrideReads(const BenchFile& f, const std::vector<StrideReads>& readers) {
  // The counts cover one whole pass, so they are divided by the number of requests in a pass. With
  // 2000 requests, 500 reads print as 250.0 per 1000, and 500 blocks of 32 KiB as 8.0 KiB per
  // request.
  const double requests = static_cast<double>(StridePositions(f).size());
  std::printf("\nReads for the forward stride (%u frames every %u, %.0f requests on %s):\n\n",
              kStrideFrames, kStridePeriod, requests, f.label.c_str());
  std::printf("| %-28s | %23s | %22s |\n", "reader", "reads per 1000 requests",
              "KiB read per request");
  std::printf("|%s|%s|%s|\n", std::string(30, '-').c_str(),
              std::string(24, '-').append(":").c_str(), std::string(23, '-').append(":").c_str());
  for (const StrideReads& r : readers) {
    std::printf("| %-28s | %23.1f | %22.1f |\n", r.reader.c_str(),
                r.reads_and_bytes[0] * 1000 / requests, r.reads_and_bytes[1] / 1024 / requests);
  }
}

// ---- the cases --------------------------------------------------------------

// The files a run measures, made and read once before anything is timed.
struct Inputs {
  // The table's files, then (--aiff_bench_layouts=all) one of every other
  // layout of the limit.
  std::vector<BenchFile> files;
  std::size_t table_files = 0;  // the first of `files`, the table's
  BenchFile stride;
  std::vector<int64_t> stride_positions;
  BenchFile chunky;
  std::vector<BenchFile> thread_files;  // written in one piece
  std::vector<BenchFile> piece_files;   // written in 4 KiB pieces
};

// The first files of the table that also get the longer requests, selector
// 30 and the limit that seeks before each read.
constexpr std::size_t kFullFiles = 6;

// Makes the files, reads each once into the page cache and checks the limit
// against the plug-in on those it converts.
Inputs MakeInputs(const std::filesystem::path& dir, bool all_layouts, const PluginLibrary& plugin) {
  Inputs in;
  in.files = MakeLongFiles(dir);
  in.table_files = in.files.size();
  if (all_layouts) {
    for (BenchFile& f : MakeLayoutFiles(dir, in.files)) in.files.push_back(std::move(f));
  }
  in.stride = MakeStrideFile(dir);
  in.chunky = MakeManyChunkFile(dir);
  in.thread_files = MakeThreadFiles(dir, 8, Writing::kOnePiece);
  in.piece_files = MakeThreadFiles(dir, 8, Writing::kSmallPieces);
  for (const std::vector<BenchFile>* set :
       std::array<const std::vector<BenchFile>*, 3>{&in.files, &in.thread_files, &in.piece_files}) {
    for (const BenchFile& f : *set) WarmPageCache(f.path);
  }
  WarmPageCache(in.stride.path);
  WarmPageCache(in.chunky.path);
  for (const BenchFile& f : in.files) CheckLimitOnFile(plugin, f);
  CheckLimitOnFile(plugin, in.stride);
  in.stride_positions = StridePositions(in.stride);
  return in;
}

void AddRow(std::vector<TableRow>& rows, std::string task, const BenchFile& f,
            std::string plugin_name, std::string sndfile_name, std::string limit_name,
            double frames, double bytes) {
  rows.push_back({std::move(task), f.label, std::move(plugin_name), std::move(sndfile_name),
                  std::move(limit_name), frames, bytes});
}

// Sequential and random 4096-frame requests for every file and the limit
// that seeks before each read for those of the table; for the first six,
// also 48000-frame requests and selector 30.
void AddImportCases(const PluginLibrary& plugin, LimitIsa isa, const Inputs& in,
                    std::vector<TableRow>& rows) {
  const std::vector<BenchFile>& files = in.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const BenchFile& f = files[i];
    const LimitKernel kernel = FindLimitKernel(f.layout(), isa);
    const bool full = i < kFullFiles;
    for (uint32_t request : {4096u, 48000u}) {
      if (request != 4096 && !full) continue;
      const std::string r = std::to_string(request);
      Add("sndfile_seq_" + r + "/" + f.id,
          [&f, request](benchmark::State& s) { SndfileSequential(s, f, request); });
      Add("plugin_seq25_" + r + "/" + f.id, [&plugin, &f, request](benchmark::State& s) {
        PluginSequential(s, plugin, f, request, false);
      });
      Add("fused_limit_" + r + "/" + f.id, [&f, kernel, request](benchmark::State& s) {
        FusedLimitSequential(s, f, kernel, request);
      });
    }
    Add("plugin_random/" + f.id, [&plugin, &f](benchmark::State& s) {
      PluginRequests(s, plugin, f, RandomPositions(f), kRandomFrames);
    });
    Add("sndfile_random/" + f.id,
        [&f](benchmark::State& s) { SndfileRequests(s, f, RandomPositions(f), kRandomFrames); });
    Add("fused_limit_random/" + f.id,
        [&f, kernel](benchmark::State& s) { FusedLimitRandom(s, f, kernel); });
    if (i >= in.table_files) continue;
    Add("fused_limit_seeks/" + f.id,
        [&f, kernel](benchmark::State& s) { FusedLimitWithSeeks(s, f, kernel); });
    if (!full) continue;
    Add("plugin_seq30_4096/" + f.id,
        [&plugin, &f](benchmark::State& s) { PluginSequential(s, plugin, f, 4096, true); });
    // Reading alone, for the console: how much of the fused limit the reads are.
    Add("read_limit/" + f.id, [&f](benchmark::State& s) { ReadLimitSequential(s, f, 1); });
  }
  const std::string limit = std::string("fused_limit_");
  for (const char* request : {"4096", "48000"}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const BenchFile& f = files[i];
      if (std::string(request) != "4096" && i >= kFullFiles) continue;
      AddRow(rows, std::string("sequential, ") + request + "-frame requests (25)", f,
             std::string("plugin_seq25_") + request + "/" + f.id,
             std::string("sndfile_seq_") + request + "/" + f.id, limit + request + "/" + f.id,
             f.frames, static_cast<double>(f.data_bytes()));
    }
  }
  for (std::size_t i = 0; i < kFullFiles; ++i) {
    const BenchFile& f = files[i];
    AddRow(rows, "sequential, 4096-frame requests (30)", f, "plugin_seq30_4096/" + f.id,
           "sndfile_seq_4096/" + f.id, "fused_limit_4096/" + f.id, f.frames,
           static_cast<double>(f.data_bytes()));
  }
  for (std::size_t i = 0; i < in.table_files; ++i) {
    const BenchFile& f = files[i];
    AddRow(rows, "sequential, 4096 (25); limit seeks each read", f, "plugin_seq25_4096/" + f.id,
           "sndfile_seq_4096/" + f.id, "fused_limit_seeks/" + f.id, f.frames,
           static_cast<double>(f.data_bytes()));
  }
  const double random_frames = static_cast<double>(kRandomRequests) * kRandomFrames;
  for (const BenchFile& f : files) {
    AddRow(rows, "10000 random 4096-frame requests (25)", f, "plugin_random/" + f.id,
           "sndfile_random/" + f.id, "fused_limit_random/" + f.id, random_frames,
           random_frames * f.frame_bytes);
  }
}

// Each 6-channel file as six mono streams, against reading it six times.
void AddMonoStreamCases(const PluginLibrary& plugin, const Inputs& in,
                        std::vector<TableRow>& rows) {
  for (const BenchFile& f : in.files) {
    if (f.channels != 6) continue;
    Add("plugin_mono_streams/" + f.id,
        [&plugin, &f](benchmark::State& s) { PluginMonoStreams(s, plugin, f); });
    Add("sndfile_mono_streams/" + f.id, [&f](benchmark::State& s) { SndfileMonoStreams(s, f); });
    Add("read_limit_x6/" + f.id, [&f](benchmark::State& s) {
      ReadLimitSequential(s, f, static_cast<uint32_t>(f.channels));
    });
    AddRow(rows, "6 mono streams, one after the other", f, "plugin_mono_streams/" + f.id,
           "sndfile_mono_streams/" + f.id, "read_limit_x6/" + f.id,
           static_cast<double>(f.frames) * 6, static_cast<double>(f.data_bytes()) * 6);
  }
}

// The forward stride, against whole-block reading; and the baseline
// plug-in's, where there is one.
void AddStrideCases(const PluginLibrary& plugin, const PluginLibrary* baseline, LimitIsa isa,
                    const Inputs& in, std::vector<TableRow>& rows) {
  const BenchFile& stride = in.stride;
  const std::vector<int64_t>& stride_positions = in.stride_positions;
  const LimitKernel stride_kernel = FindLimitKernel(stride.layout(), isa);
  const std::string stride_task = "forward stride, 100 frames every 1100 (25)";
  const double stride_frames = static_cast<double>(stride_positions.size()) * kStrideFrames;
  Add("plugin_stride/" + stride.id, [&plugin, &stride, &stride_positions](benchmark::State& s) {
    PluginRequests(s, plugin, stride, stride_positions, kStrideFrames);
  });
  Add("sndfile_stride/" + stride.id, [&stride, &stride_positions](benchmark::State& s) {
    SndfileRequests(s, stride, stride_positions, kStrideFrames);
  });
  Add("whole_block_stride/" + stride.id, [&stride, stride_kernel](benchmark::State& s) {
    WholeBlockStride(s, stride, stride_kernel);
  });
  AddRow(rows, stride_task, stride, "plugin_stride/" + stride.id, "sndfile_stride/" + stride.id,
         "whole_block_stride/" + stride.id, stride_frames, stride_frames * stride.frame_bytes);
  if (baseline == nullptr) return;
  Add("baseline_stride/" + stride.id, [baseline, &stride, &stride_positions](benchmark::State& s) {
    PluginRequests(s, *baseline, stride, stride_positions, kStrideFrames);
  });
  AddRow(rows, "forward stride, the baseline plug-in", stride, "baseline_stride/" + stride.id,
         "sndfile_stride/" + stride.id, "whole_block_stride/" + stride.id, stride_frames,
         stride_frames * stride.frame_bytes);
  AddRow(rows, "forward stride, plug-in / baseline", stride, "plugin_stride/" + stride.id, "",
         "baseline_stride/" + stride.id, stride_frames, stride_frames * stride.frame_bytes);
}

// Get-info and open + get-info + dispose on the file of many chunks, against
// a walk of its chunk headers.
void AddHeaderCases(const PluginLibrary& plugin, const BenchFile& chunky,
                    std::vector<TableRow>& rows) {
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
  AddRow(rows, "get-info on an open file (37)", chunky, "plugin_get_info/" + chunky.id, "",
         "read_limit_walk/" + chunky.id, 0, 0);
  AddRow(rows, "open + get-info + dispose (39, 37, 9)", chunky,
         "plugin_open_info_dispose/" + chunky.id, "sndfile_open_close/" + chunky.id,
         "read_limit_open_walk/" + chunky.id, 0, 0);
}

// A trimmed copy of five minutes from the first two files, against a plain
// copy of the same bytes.
void AddTrimCases(const PluginLibrary& plugin, const std::filesystem::path& dir, const Inputs& in,
                  std::vector<TableRow>& rows) {
  for (const BenchFile* f : {&in.files[0], &in.files[1]}) {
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
    AddRow(rows, "trim of a 5-minute range (44)", *f, "plugin_trim/" + f->id, "",
           "plain_copy/" + f->id, count, static_cast<double>(count) * f->frame_bytes);
  }
}

// Steady throughput of 1, 2, 4 and 8 threads, on files written in one piece
// and in 4 KiB pieces.
std::vector<ThreadRow> AddThreadCases(const PluginLibrary& plugin, LimitIsa isa, const Inputs& in,
                                      double thread_seconds) {
  std::vector<ThreadRow> thread_rows;
  const LimitKernel thread_kernel = FindLimitKernel(in.thread_files[0].layout(), isa);
  for (const auto& [set, writing, name] : {std::tuple{&in.thread_files, "one piece", "one_piece"},
                                           std::tuple{&in.piece_files, "4 KiB pieces", "pieces"}}) {
    for (uint32_t threads : {1u, 2u, 4u, 8u}) {
      const std::string suffix = std::to_string(threads) + "/" + name;
      auto add = [&](const std::string& bench, ThreadReader reader) {
        const std::vector<BenchFile>* files_of = set;
        const PluginLibrary* p = reader == ThreadReader::kPlugin ? &plugin : nullptr;
        const double seconds = thread_seconds;
        benchmark::RegisterBenchmark((bench + suffix).c_str(),
                                     [=](benchmark::State& s) {
                                       SteadyThroughput(s, reader, p, thread_kernel, *files_of,
                                                        threads, seconds);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->UseRealTime();
        return bench + suffix;
      };
      ThreadRow r;
      r.threads = threads;
      r.writing = writing;
      r.plugin = add("plugin_threads_", ThreadReader::kPlugin);
      r.limit = add("fused_limit_threads_", ThreadReader::kLimit);
      if (set == &in.thread_files)
        r.limit_with_seeks = add("limit_seeks_threads_", ThreadReader::kLimitWithSeeks);
      thread_rows.push_back(std::move(r));
    }
  }
  return thread_rows;
}

// The reads of one pass of the forward stride by each reader.
std::vector<StrideReads> CountStrideReads(const PluginLibrary& plugin,
                                          const PluginLibrary* baseline, LimitIsa isa,
                                          const BenchFile& stride) {
  std::vector<StrideReads> stride_reads = {
      {"plug-in", PluginStrideReads(plugin, stride)},
      {"whole-block reading", WholeBlockStrideReads(stride, FindLimitKernel(stride.layout(), isa))},
      {"libsndfile", SndfileStrideReads(stride)},
  };
  if (baseline != nullptr) {
    stride_reads.push_back({"baseline plug-in", PluginStrideReads(*baseline, stride)});
  }
  return stride_reads;
}

void PrintCheck() {
  std::string isas;
  for (LimitIsa isa : AvailableIsas()) {
    isas += std::string(isas.empty() ? "" : " and ") + IsaName(isa);
  }
  if (isas.empty()) {
    std::printf("aiff_bench: this processor has no SSSE3; no kernel of the limit checked\n");
  } else {
    std::printf(
        "aiff_bench: the fused limit's %s kernels give the plug-in's values on %zu layouts\n",
        isas.c_str(), LimitLayouts().size());
  }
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

  const PluginLibrary plugin(options.plugin.empty() ? PluginLibrary::DefaultPath()
                                                    : options.plugin);
  // Every kernel against the plug-in before anything is timed.
  CheckEveryLayout(plugin, dir);
  if (options.check_only) {
    PrintCheck();
    return 0;
  }
  const LimitIsa isa =
      options.isa.value_or(LimitIsaAvailable(LimitIsa::kAvx2) ? LimitIsa::kAvx2 : LimitIsa::kSsse3);
  if (!LimitIsaAvailable(isa)) {
    throw std::runtime_error(std::string("this processor has no ") + IsaName(isa));
  }
  std::optional<PluginLibrary> baseline;
  if (!options.baseline.empty()) baseline.emplace(options.baseline);
  const PluginLibrary* baseline_plugin = baseline ? &*baseline : nullptr;

  const Inputs in = MakeInputs(dir, options.all_layouts, plugin);
  std::vector<TableRow> rows;
  AddImportCases(plugin, isa, in, rows);
  AddMonoStreamCases(plugin, in, rows);
  AddStrideCases(plugin, baseline_plugin, isa, in, rows);
  AddHeaderCases(plugin, in.chunky, rows);
  AddTrimCases(plugin, dir, in, rows);
  const std::vector<ThreadRow> thread_rows =
      AddThreadCases(plugin, isa, in, options.thread_seconds);

  // Reads of the forward stride, and memory per open file: measured before
  // any benchmark runs, while the heap holds little else.
  const std::vector<StrideReads> stride_reads =
      CountStrideReads(plugin, baseline_plugin, isa, in.stride);
  const std::vector<BenchFile> table(
      in.files.begin(), in.files.begin() + static_cast<std::ptrdiff_t>(in.table_files));
  std::vector<std::array<double, 2>> footprints;
  for (const BenchFile& f : table) {
    footprints.push_back({PluginBytesPerFile(plugin, f), SndfileBytesPerFile(f)});
  }

  char thread_time[32];
  std::snprintf(thread_time, sizeof thread_time, "%g s", options.thread_seconds);
  TableReporter reporter(rows, thread_rows, options.real_time, IsaName(isa), thread_time);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  PrintStrideReads(in.stride, stride_reads);
  PrintMemoryTable(table, footprints);
  std::printf(
      "\nThe files were written in one piece %s; the threads' files were written\nfor this run, "
      "in one piece and in 4 KiB pieces.\n",
      temporary ? "for this run" : "(by an earlier run if --aiff_bench_dir held them)");
  return 0;
}

}  // namespace
}  // namespace aiff_bench

int main(int argc, char** argv) {
  try {
    // Catching here also makes sure that the stack is unwound, so the temporary folder is removed
    // even after a failed check.
    return aiff_bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "aiff_bench: %s\n", error.what());
    return 1;
  }
}
