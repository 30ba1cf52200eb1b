// The one table that aiff_bench prints at the end: for each measured case,
// the median time of the plug-in and of its references, the plug-in's
// throughput, and the ratios of its time to theirs.
#pragma once

#include <benchmark/benchmark.h>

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
  bool wall = false;  // compare wall-clock times (the cases with several threads)
};

// Shows the usual console output and keeps the median of every benchmark;
// Finalize() prints the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter(std::vector<TableRow> rows, bool real_time)
      : rows_(std::move(rows)), real_time_(real_time) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // Median seconds per iteration, by benchmark name; negative when absent.
  double Median(const std::string& name, bool wall) const;

  std::vector<TableRow> rows_;
  bool real_time_;
  std::map<std::string, double> cpu_medians_;
  std::map<std::string, double> wall_medians_;
};

}  // namespace aiff_bench
