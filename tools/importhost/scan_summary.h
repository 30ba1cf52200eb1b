// The summary of `importhost scan`, gathered from each record as it is
// written out (in path order): files, bytes and audio by verdict, the
// refusals and failures grouped by reason, what was skipped, clipping and
// silence, and with timings the slowest files. It keeps a few paths per
// group and per slowest file, never a line per file, and prints itself as
// text, as the last JSON line, and for the report.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan_record.h"
#include "scan_walk.h"

namespace importhost {

class ScanSummary {
 public:
  // Paths listed per group, and the slowest files kept.
  static constexpr std::size_t kPathsPerGroup = 10;
  static constexpr std::size_t kSlowest = 10;

  ScanSummary(std::vector<std::string> paths, const WalkCounts& walk, const TextTable& texts,
              bool timings)
      : paths_(std::move(paths)), walk_(walk), texts_(texts), timings_(timings) {}

  // Takes in one record whose verdict is final.
  void Add(const ScanRecord& record);

  // Set when a signal stopped the scan: its name, and how many records
  // there were in all.
  void SetInterrupted(std::string signal, std::size_t listed);
  void SetTiming(double seconds, uint64_t bytes_imported, unsigned jobs);
  void SetReport(std::string path) { report_ = std::move(path); }

  // 1 when a file is truncated, refused or unreadable, else 0.
  int ExitStatus() const;

  struct Total {
    uint64_t files = 0;
    uint64_t bytes = 0;
    double seconds = 0.0;  // audio
  };
  const Total& total(Verdict verdict) const { return totals_[static_cast<std::size_t>(verdict)]; }

  // Records that share a verdict, a result and a reason.
  struct Group {
    Verdict verdict;
    bool has_result;
    int32_t result;
    uint32_t reason;  // 0 for truncated files: each has its own numbers
    uint64_t files = 0;
    std::vector<std::string> entries;  // the first kPathsPerGroup, with details
  };
  // By verdict, then the most files first.
  std::vector<Group> Groups() const;
  // "ResultUnsupportedCompression (30): REASON", or REASON alone.
  std::string GroupTitle(const Group& group) const;
  // "14 files not AIFF by their content, 3 FIFOs, sockets or devices, ...";
  // "" when nothing was skipped.
  std::string SkippedText() const;
  // "2 files with clipped samples, 1 silent file"; "" when none.
  std::string LevelsText() const;
  // "interrupted by SIGINT after 12 of 30 entries"; "" when not.
  std::string InterruptedText() const;
  // "0.42 s with 8 jobs: 71.4 files/s, 9.1 MB/s imported" (printed only
  // with timings).
  std::string TimingText() const;
  struct Slow {
    double seconds;
    uint64_t bytes;
    std::string path;
  };
  const std::vector<Slow>& slowest() const { return slowest_; }
  bool timings() const { return timings_; }
  const std::vector<std::string>& paths() const { return paths_; }

  void PrintText(std::ostream& out) const;
  // {"summary": {...}}.
  nlohmann::ordered_json Json() const;

 private:
  using GroupKey = std::tuple<int, bool, int32_t, uint32_t>;

  std::vector<std::string> paths_;
  WalkCounts walk_;
  const TextTable& texts_;
  bool timings_;
  std::array<Total, 7> totals_{};
  std::map<GroupKey, Group> groups_;
  uint64_t skipped_by_content_ = 0;
  uint64_t clipped_files_ = 0;
  uint64_t silent_files_ = 0;
  std::vector<Slow> slowest_;  // slowest first
  std::size_t added_ = 0;
  std::string interrupted_;
  std::size_t listed_ = 0;
  double seconds_ = 0.0;
  uint64_t bytes_imported_ = 0;
  unsigned jobs_ = 0;
  std::string report_;
};

// 1234567 as "1.2 MB" (powers of 1000).
std::string SizeText(uint64_t bytes);
// Seconds of audio as "01:02:03.4".
std::string ClockText(double seconds);

}  // namespace importhost
