// The tables that aiff_bench prints at the end: for each measured case, the
// median time of the plug-in and of its references, the plug-in's
// throughput, and the ratios of its time to theirs; and for the threads, the
// steady throughput at each thread count and how it scales.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace aiff_bench {

struct TableRow {
  std::string task;    // what is measured, e.g. "sequential, 4096-frame requests (25)"
  std::string file;    // the file's label
  std::string plugin;  // benchmark names; an empty reference has no column entry
  std::string sndfile;
  std::string limit;
  double frames = 0;  // sample frames the plug-in delivers (or copies) per iteration
  double bytes = 0;   // bytes of source sample data behind them
};

// The plug-in and the fused limit with the same number of threads, on files
// written the same way (bench_threads.h).
struct ThreadRow {
  uint32_t threads = 0;
  std::string writing;  // how the files were written, e.g. "in one piece"
  std::string plugin;   // benchmark names
  std::string limit;
  std::string limit_with_seeks;  // may be empty
};

// Shows the usual console output and keeps the median of every benchmark;
// Finalize() prints the tables.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // `limit_name` says which kernels the limit ran, `thread_time` how long
  // each thread case ran.
  TableReporter(std::vector<TableRow> rows, std::vector<ThreadRow> thread_rows, bool real_time,
                std::string limit_name, std::string thread_time)
      : rows_(std::move(rows)),
        thread_rows_(std::move(thread_rows)),
        real_time_(real_time),
        limit_name_(std::move(limit_name)),
        thread_time_(std::move(thread_time)) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // Median seconds per iteration, by benchmark name; negative when absent.
  double Median(const std::string& name) const;
  // The median of a counter; negative when absent.
  double Counter(const std::string& name, const std::string& counter) const;
  void PrintMainTable() const;
  void PrintThreadTable() const;

  std::vector<TableRow> rows_;
  std::vector<ThreadRow> thread_rows_;
  bool real_time_;
  std::string limit_name_;
  std::string thread_time_;
  std::map<std::string, double> cpu_medians_;
  std::map<std::string, double> wall_medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace aiff_bench
