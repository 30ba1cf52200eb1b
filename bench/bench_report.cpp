#include "bench_report.h"

#include <cstdio>

namespace aiff_bench {
namespace {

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

std::string Ratio(double numerator, double denominator) {
  if (numerator < 0 || denominator <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
  return text;
}

}  // namespace

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
    const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
    cpu_medians_[run.run_name.function_name] = run.GetAdjustedCPUTime() / unit;
    wall_medians_[run.run_name.function_name] = run.GetAdjustedRealTime() / unit;
  }
  ConsoleReporter::ReportRuns(runs);
}

double TableReporter::Median(const std::string& name, bool wall) const {
  if (name.empty()) return -1;
  const std::map<std::string, double>& medians = wall || real_time_ ? wall_medians_ : cpu_medians_;
  const auto it = medians.find(name);
  return it == medians.end() ? -1 : it->second;
}

void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::FILE* out = stdout;
  std::fprintf(out,
               "\nMedians of %s time per iteration (wall-clock for the cases with threads). "
               "Ratios are the\nplug-in's time over the reference's: below 1 the plug-in is "
               "faster. 'limit' is the fused\nlimit (the same bytes read in 32 KB blocks and "
               "converted straight into the channel\nbuffers; for random requests, exactly each "
               "request's bytes), the read limit for the mono\nstreams (reading only), a walk of "
               "the chunk headers for get-info, and a plain copy\nof the same bytes for a "
               "trim.\n\n",
               real_time_ ? "wall-clock" : "CPU");
  std::fprintf(out, "| %-44s | %-24s | %10s | %10s | %10s | %8s | %8s | %7s | %6s |\n", "task",
               "file", "plug-in", "libsndfile", "limit", "Mframe/s", "MB/s", "/sndfile", "/limit");
  std::fprintf(out, "|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(),
               std::string(26, '-').c_str(), std::string(11, '-').append(":").c_str(),
               std::string(11, '-').append(":").c_str(), std::string(11, '-').append(":").c_str(),
               std::string(9, '-').append(":").c_str(), std::string(9, '-').append(":").c_str(),
               std::string(8, '-').append(":").c_str(), std::string(7, '-').append(":").c_str());
  for (const TableRow& row : rows_) {
    const double plugin = Median(row.plugin, row.wall);
    const double sndfile = Median(row.sndfile, row.wall);
    const double limit = Median(row.limit, row.wall);
    if (plugin < 0) continue;  // filtered out
    char frames_rate[32] = "-";
    char bytes_rate[32] = "-";
    if (plugin > 0 && row.frames > 0) {
      std::snprintf(frames_rate, sizeof frames_rate, "%.1f", row.frames / plugin / 1e6);
      std::snprintf(bytes_rate, sizeof bytes_rate, "%.0f", row.bytes / plugin / 1e6);
    }
    std::fprintf(out, "| %-44s | %-24s | %10s | %10s | %10s | %8s | %8s | %7s | %6s |\n",
                 row.task.c_str(), row.file.c_str(), Duration(plugin).c_str(),
                 Duration(sndfile).c_str(), Duration(limit).c_str(), frames_rate, bytes_rate,
                 Ratio(plugin, sndfile).c_str(), Ratio(plugin, limit).c_str());
  }
  std::fflush(out);
}

}  // namespace aiff_bench
