// Steady throughput of several files read at once: each of N threads reads a
// file of its own over and over for a fixed time, all started together, and
// counts the frames it delivered and the processor time it was given.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_files.h"
#include "bench_host.h"
#include "fused_limit.h"

namespace aiff_bench {

enum class ThreadReader {
  kPlugin,          // open, get-info, 4096-frame requests by selector 25
  kLimit,           // the fused limit: plain reads of 32 KB, no seek
  kLimitWithSeeks,  // the fused limit through the foundation's file object
};

// The counters that SteadyThroughput sets, over all threads.
inline constexpr char kFramesPerSecond[] = "frames/s";         // frames per second of wall time
inline constexpr char kFramesPerCpuSecond[] = "frames/cpu-s";  // the sum of each thread's frames
                                                               // per second of its CPU time
inline constexpr char kCpuShare[] = "cpu share";         // mean CPU time / wall time per thread
inline constexpr char kMinCpuShare[] = "min cpu share";  // the lowest thread's

// One run of `threads` threads on files[0] to files[threads - 1] for
// `seconds`, each from its first frame and again from the first after the
// last. Set-up (opening) happens before the start and is not counted.
void SteadyThroughput(benchmark::State& state, ThreadReader reader, const PluginLibrary* plugin,
                      LimitKernel kernel, const std::vector<BenchFile>& files, uint32_t threads,
                      double seconds);

}  // namespace aiff_bench
