/*
 * Collects benchmark results as they arrive and turns them into two Markdown tables once the run
 * ends. ReportRuns files each median or single run under its benchmark's function name, in
 * seconds, and passes all runs on to the console output; Finalize then prints the tables, whose
 * rows look their figures up by the names they hold. A figure that was not measured travels as a
 * negative number through the lookups and scalings until a formatting helper turns it into "-".
 */
#include "bench_report.h"

#include <cstdio>

#include "bench_threads.h"

namespace aiff_bench {
namespace {

// Switches from microseconds to milliseconds at one millisecond: 0.00025 gives "250.0 us" and
// 0.0123 gives "12.30 ms". A negative time means absent.
std::string Duration(double seconds) {
  char text[32];
  if (seconds < 0) return "-";
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

// Gives "-" when the numerator is absent or the denominator is absent or zero, which also keeps
// the division defined. A zero numerator is a real value and prints "0.00".
std::string Ratio(double numerator, double denominator) {
  if (numerator < 0 || denominator <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
  return text;
}

// `value` with `decimals` decimals; "-" when negative (absent).
std::string Fixed(double value, int decimals) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The line under a table's head: a column of `width` characters, ':' at the
// end for a column aligned right.
std::string Rule(std::size_t width, bool right) {
  // The colon takes the place of one dash, so both forms are `width` characters long: 12 gives
  // eleven dashes and a colon. `width` must be at least 1, as the subtraction is unsigned.
  return right ? std::string(width - 1, '-') + ":" : std::string(width, '-');
}

}  // namespace

// May be called many times, so the maps are added to, and a later run of the same name replaces
// the earlier figures. Runs passed over here still reach the console through the base class.
void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // The median of several repetitions, or the one run there is.
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    // With repetitions the library reports several aggregates besides the median; letting those
    // through would overwrite the stored figure with, say, a standard deviation.
    if (!single && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")) {
      continue;
    }
    // The adjusted times are per iteration in the benchmark's own display unit, so dividing by the
    // units per second brings them all to seconds: 2.5 ms with a multiplier of 1000 becomes
    // 0.0025.
    const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The function name leaves out arguments and repetition suffixes, so the names in the table
    // rows must match this bare form.
    const std::string& name = run.run_name.function_name;
    cpu_medians_[name] = run.GetAdjustedCPUTime() / unit;
    wall_medians_[name] = run.GetAdjustedRealTime() / unit;
    for (const auto& [counter, value] : run.counters) counters_[name][counter] = value.value;
  }
  ConsoleReporter::ReportRuns(runs);
}

// Picks CPU or wall time by the same flag that words the main table's heading, so the two agree.
// An empty name stands for a reference the row does not have.
double TableReporter::Median(const std::string& name) const {
  if (name.empty()) return -1;
  const std::map<std::string, double>& medians = real_time_ ? wall_medians_ : cpu_medians_;
  const auto it = medians.find(name);
  return it == medians.end() ? -1 : it->second;
}

// Either lookup missing gives -1, so a benchmark that set no counters looks the same as one that
// did not run.
double TableReporter::Counter(const std::string& name, const std::string& counter) const {
  const auto it = counters_.find(name);
  if (it == counters_.end()) return -1;
  const auto value = it->second.find(counter);
  return value == it->second.end() ? -1 : value->second;
}

// The library calls this after the last ReportRuns, so the maps are complete by now. The flush
// pushes the tables out of the stdio buffer before returning.
void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintMainTable();
  PrintThreadTable();
  std::fflush(stdout);
}

void TableReporter::PrintMainTable() const {
  std::FILE* out = stdout;
  std::fprintf(out,
               "\nMedians of %s time per iteration. Ratios are the plug-in's time over the\n"
               "reference's: below 1 the plug-in is faster. 'limit' is the fused limit (the\n"
               "same bytes read in 32 KB blocks and converted straight into the channel buffers\n"
               "by the %s kernel made for the file's layout; for random requests, exactly each\n"
               "request's bytes read), the read limit for the mono streams (reading only),\n"
               "whole-block reading for the forward stride, a walk of the chunk headers for\n"
               "get-info, and a plain copy of the same bytes for a trim.\n\n",
               real_time_ ? "wall-clock" : "CPU", limit_name_.c_str());
  std::fprintf(out, "| %-44s | %-24s | %10s | %10s | %10s | %8s | %8s | %7s | %6s |\n", "task",
               "file", "plug-in", "libsndfile", "limit", "Mframe/s", "MB/s", "/sndfile", "/limit");
  // Each rule is two wider than its column, for the spaces printed on either side of the field: 44
  // becomes 46, 10 becomes 12. A changed width has to change in the head, here and in the row
  // format.
  std::fprintf(out, "|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", Rule(46, false).c_str(),
               Rule(26, false).c_str(), Rule(12, true).c_str(), Rule(12, true).c_str(),
               Rule(12, true).c_str(), Rule(10, true).c_str(), Rule(10, true).c_str(),
               Rule(9, true).c_str(), Rule(8, true).c_str());
  for (const TableRow& row : rows_) {
    const double plugin = Median(row.plugin);
    const double sndfile = Median(row.sndfile);
    const double limit = Median(row.limit);
    if (plugin < 0) continue;  // filtered out
    char frames_rate[32] = "-";
    char bytes_rate[32] = "-";
    // Guards the division and leaves "-" for rows without a frame count. For example, 4,800,000
    // frames of 4 bytes in 0.012 s give 400.0 Mframe/s and 1600 MB/s, with MB meaning a million
    // bytes.
    if (plugin > 0 && row.frames > 0) {
      std::snprintf(frames_rate, sizeof frames_rate, "%.1f", row.frames / plugin / 1e6);
      std::snprintf(bytes_rate, sizeof bytes_rate, "%.0f", row.bytes / plugin / 1e6);
    }
    std::fprintf(out, "| %-44s | %-24s | %10s | %10s | %10s | %8s | %8s | %7s | %6s |\n",
                 row.task.c_str(), row.file.c_str(), Duration(plugin).c_str(),
                 Duration(sndfile).c_str(), Duration(limit).c_str(), frames_rate, bytes_rate,
                 Ratio(plugin, sndfile).c_str(), Ratio(plugin, limit).c_str());
  }
}

void TableReporter::PrintThreadTable() const {
  bool any = false;
  // An absent counter is -1, so the test finds rows that were measured; without one, the heading
  // is left out too.
  for (const ThreadRow& row : thread_rows_) any = any || Counter(row.plugin, kFramesPerSecond) > 0;
  if (!any) return;
  std::FILE* out = stdout;
  std::fprintf(out,
               "\nSteady throughput: each thread imports a file of its own (two minutes of 16-bit\n"
               "stereo, 4096-frame requests) over and over for %s, all started together;\n"
               "medians. Throughput in Mframe/s of all threads: the plug-in, the fused limit in\n"
               "as many threads, and the limit through the foundation's file object with a seek\n"
               "before each read. Scaling is throughput over that of one thread on the same\n"
               "files; CPU scaling counts each thread's frames per second of the CPU time it was\n"
               "given, so that waiting for a CPU on a shared machine does not count; the CPU\n"
               "share is the mean part of the wall time that each thread ran.\n\n",
               thread_time_.c_str());
  std::fprintf(out,
               "| %7s | %-13s | %7s | %7s | %12s | %12s | %7s | %13s | %9s | %11s | %17s | %9s | "
               "%9s | %15s |\n",
               "threads", "files written", "plug-in", "limit", "limit, seeks", "time / limit",
               "scaling", "limit scaling", "/ limit's", "CPU scaling", "limit CPU scaling",
               "/ limit's", "CPU share", "limit CPU share");
  std::fprintf(out, "|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", Rule(9, true).c_str(),
               Rule(15, false).c_str(), Rule(9, true).c_str(), Rule(9, true).c_str(),
               Rule(14, true).c_str(), Rule(14, true).c_str(), Rule(9, true).c_str(),
               Rule(15, true).c_str(), Rule(11, true).c_str(), Rule(13, true).c_str(),
               Rule(19, true).c_str(), Rule(11, true).c_str(), Rule(11, true).c_str(),
               Rule(17, true).c_str());
  for (const ThreadRow& row : thread_rows_) {
    const double plugin = Counter(row.plugin, kFramesPerSecond);
    if (plugin < 0) continue;
    const double limit = Counter(row.limit, kFramesPerSecond);
    const double seeks = Counter(row.limit_with_seeks, kFramesPerSecond);
    // The one-thread row of the same files.
    const ThreadRow* one = nullptr;
    // A one-thread row finds itself here and so shows a scaling of 1.00. Should several rows
    // match, the last one is used.
    for (const ThreadRow& r : thread_rows_) {
      if (r.threads == 1 && r.writing == row.writing) one = &r;
    }
    // Compares a counter with the one-thread figure of the same reader, plug-in with plug-in and
    // limit with limit: 1800 Mframe/s on four threads against 500 on one gives 3.60. If either
    // figure is absent, the result is -1.
    auto scaling = [&](const std::string& name, const char* counter) {
      if (one == nullptr) return -1.0;
      const double base = Counter(name == row.plugin ? one->plugin : one->limit, counter);
      const double value = Counter(name, counter);
      return value < 0 || base <= 0 ? -1.0 : value / base;
    };
    const double plugin_scaling = scaling(row.plugin, kFramesPerSecond);
    const double limit_scaling = scaling(row.limit, kFramesPerSecond);
    const double plugin_cpu_scaling = scaling(row.plugin, kFramesPerCpuSecond);
    const double limit_cpu_scaling = scaling(row.limit, kFramesPerCpuSecond);
    // An absent rate is still negative after the division by 1e6, so it prints as "-". The "time /
    // limit" ratio is turned round because these are throughputs: a limit of 600 against a plug-in
    // at 500 gives 1.20, the plug-in's time per frame over the limit's.
    std::fprintf(out,
                 "| %7u | %-13s | %7s | %7s | %12s | %12s | %7s | %13s | %9s | %11s | %17s | %9s "
                 "| %9s | %15s |\n",
                 row.threads, row.writing.c_str(), Fixed(plugin / 1e6, 0).c_str(),
                 Fixed(limit / 1e6, 0).c_str(), Fixed(seeks / 1e6, 0).c_str(),
                 Ratio(limit, plugin).c_str(), Fixed(plugin_scaling, 2).c_str(),
                 Fixed(limit_scaling, 2).c_str(), Ratio(plugin_scaling, limit_scaling).c_str(),
                 Fixed(plugin_cpu_scaling, 2).c_str(), Fixed(limit_cpu_scaling, 2).c_str(),
                 Ratio(plugin_cpu_scaling, limit_cpu_scaling).c_str(),
                 Fixed(Counter(row.plugin, kCpuShare), 2).c_str(),
                 Fixed(Counter(row.limit, kCpuShare), 2).c_str());
  }
}

}  // namespace aiff_bench
