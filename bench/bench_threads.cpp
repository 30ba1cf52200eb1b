/*
 * Measures reading speed by letting each thread loop over its own file until a shared flag stops
 * it. SteadyThroughput starts the threads, and each builds its own Reader, waits at a latch, then
 * calls Next() repeatedly, adding the frames to its own tally. After the joins the tallies are
 * combined into the benchmark's counters. Both readers go back to the first frame at the end of
 * the file, so a run can last longer than one pass.
 */
#include "bench_threads.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench_readers.h"

namespace aiff_bench {
namespace {

constexpr uint32_t kRequestFrames = 4096;

// Counts the calling thread's CPU time, so it has to be called on the thread being measured.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Written by one thread and read after that thread is joined, so it needs no lock.
struct Tally {
  uint64_t frames = 0;
  double wall = 0;
  double cpu = 0;
  bool failed = false;
};

// What one thread reads with: made before the start, then asked for the
// next piece of its file until told to stop.
class Reader {
 public:
  virtual ~Reader() = default;
  // Frames delivered by the next piece; 0 on failure.
  virtual uint32_t Next() = 0;
};

class PluginReader : public Reader {
 public:
  PluginReader(const PluginLibrary& plugin, const BenchFile& f)
      : f_(f),
        buffers_(static_cast<uint32_t>(f.channels), kRequestFrames),
        file_(plugin, f.path),
        loop_(file_, buffers_.pointers()) {}
  // Asks for a full request even at the end of the file but counts just the frames that exist.
  // With 10000 frames, the requests at 0, 4096 and 8192 count 4096, 4096 and 1808, and then the
  // position returns to 0.
  uint32_t Next() override {
    if (loop_.Import(position_, kRequestFrames) != 0) return 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kRequestFrames, f_.frames - position_));
    position_ += kRequestFrames;
    if (position_ >= f_.frames) position_ = 0;
    return n;
  }

 private:
  // The order of these members matters: loop_ is built from file_ and the pointers into buffers_,
  // so both must come before it. The BenchFile is held by reference and must outlive the reader.
  const BenchFile& f_;
  ChannelBuffers buffers_;
  PluginFile file_;
  ImportLoop loop_;
  int64_t position_ = 0;
};

// 32 KB blocks of whole frames converted into 4096-frame request buffers.
class LimitReader : public Reader {
 public:
  LimitReader(const BenchFile& f, LimitKernel kernel, bool seek_each_read)
      : f_(f),
        kernel_(kernel),
        buffers_(static_cast<uint32_t>(f.channels), kRequestFrames),
        block_(kReadBlock) {
    if (seek_each_read) {
      file_.emplace(f.path);
      if (!file_->open()) throw std::runtime_error("cannot open " + f.path.string());
    } else {
      fd_ = OpenOrThrow(f.path, O_RDONLY);
    }
  }
  ~LimitReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t Next() override {
    // Rounds down to whole frames: 6-byte frames give 5461 per block, or 32766 bytes. A frame
    // larger than the block would give 0, which the caller takes as failure.
    const uint32_t block_frames = kReadBlock / f_.frame_bytes;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(block_frames, f_.frames - frame_));
    const uint64_t position = f_.data_offset + frame_ * f_.frame_bytes;
    const uint32_t bytes = want * f_.frame_bytes;
    if (file_) {
      if (!file_->ReadAt(position, block_.data(), bytes)) return 0;
    } else {
      // Each read leaves the descriptor at the next block, so a seek is needed just at the start
      // of each pass.
      if (frame_ == 0 && ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return 0;
      if (!ReadFully(fd_, block_.data(), bytes)) return 0;
    }
    // entry_ carries over between blocks, since a block need not end on a request boundary: after
    // 5461 frames the next one starts at entry 1365.
    ConvertIntoRequests(kernel_, f_, block_.data(), want, buffers_, kRequestFrames, entry_);
    frame_ += want;
    if (frame_ == f_.frames) frame_ = 0;
    return want;
  }

 private:
  const BenchFile& f_;
  LimitKernel kernel_;
  ChannelBuffers buffers_;
  std::vector<uint8_t> block_;
  std::optional<FoundationFile> file_;
  int fd_ = -1;
  uint64_t frame_ = 0;
  uint32_t entry_ = 0;
};

}  // namespace

// `files` must hold at least `threads` entries, and `plugin` must not be null for kPlugin, which
// dereferences it.
void SteadyThroughput(benchmark::State& state, ThreadReader reader, const PluginLibrary* plugin,
                      LimitKernel kernel, const std::vector<BenchFile>& files, uint32_t threads,
                      double seconds) {
  if (reader != ThreadReader::kPlugin && kernel == nullptr) {
    return state.SkipWithError("no limit kernel");
  }
  for (auto _ : state) {
    std::vector<Tally> tallies(threads);
    // The extra count is for this thread, so the timed sleep begins after every reader has been
    // set up.
    std::latch start(threads + 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (uint32_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        Tally& tally = tallies[t];
        std::unique_ptr<Reader> source;
        try {
          if (reader == ThreadReader::kPlugin) {
            source = std::make_unique<PluginReader>(*plugin, files[t]);
          } else {
            source = std::make_unique<LimitReader>(files[t], kernel,
                                                   reader == ThreadReader::kLimitWithSeeks);
          }
        } catch (const std::exception&) {
          tally.failed = true;
        }
        // A thread whose set-up failed must arrive too, or the others would wait for ever.
        start.arrive_and_wait();
        if (tally.failed) return;
        const double wall = WallSeconds();
        const double cpu = ThreadCpuSeconds();
        // Relaxed order is enough because the flag guards no data; the joins make the tallies
        // visible. A piece under way when the flag is set is finished, and both its frames and its
        // time count.
        while (!stop.load(std::memory_order_relaxed)) {
          const uint32_t n = source->Next();
          if (n == 0) {
            tally.failed = true;
            break;
          }
          tally.frames += n;
        }
        tally.cpu = ThreadCpuSeconds() - cpu;
        tally.wall = WallSeconds() - wall;
      });
    }
    start.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : running) t.join();

    double rate = 0;
    double cpu_rate = 0;
    double share = 0;
    double min_share = 1;
    for (const Tally& tally : tallies) {
      // One failed thread voids the whole result, as a sum over fewer threads would look like poor
      // scaling.
      if (tally.failed || tally.wall <= 0 || tally.cpu <= 0) {
        return state.SkipWithError("a thread failed");
      }
      const auto frames = static_cast<double>(tally.frames);
      // Each thread's frames are divided by its own times: 300 million in 2.0 s of wall and 1.5 s
      // of CPU time add 150 and 200 million per second, with a share of 0.75.
      rate += frames / tally.wall;
      cpu_rate += frames / tally.cpu;
      share += tally.cpu / tally.wall;
      min_share = std::min(min_share, tally.cpu / tally.wall);
    }
    state.counters[kFramesPerSecond] = rate;
    state.counters[kFramesPerCpuSecond] = cpu_rate;
    state.counters[kCpuShare] = share / threads;
    state.counters[kMinCpuShare] = min_share;
  }
}

}  // namespace aiff_bench
