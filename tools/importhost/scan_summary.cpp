/*
 * Adds up scan records into totals by verdict, groups of files that share a reason, and a short
 * list of the slowest files, and prints the result as text or JSON. Add takes each record once;
 * the setters for interruption and timing have to be called before the outputs that show their
 * values. The text functions return an empty string when there is nothing to tell, and their
 * callers then leave the line out. Nothing here locks the totals, so calls to Add must not
 * overlap.
 */
#include "scan_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "file_description.h"
#include "host.h"
#include "json_text.h"
#include "text.h"

namespace importhost {
namespace {

// The verdicts in the order the summary lists them.
constexpr Verdict kShown[] = {Verdict::kImports,    Verdict::kTruncated, Verdict::kRefused,
                              Verdict::kUnreadable, Verdict::kNotAiff,   Verdict::kLoop};

std::string Count(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Counts bytes, not characters, so columns line up for ASCII text only. A text as wide as the
// column or wider is returned whole and pushes the rest of its line to the right.
std::string Padded(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The limit is 999.95 and not 1000 because one decimal is shown: 999950 bytes would round to
  // "1000.0 kB" and become "1.0 MB" instead, while 999949 bytes stay "999.9 kB". The second test
  // stops at the last unit.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return Fixed(value, 1) + " " + kUnits[unit];
}

std::string ClockText(double seconds) {
  // Rounding to whole tenths comes first, so that it carries into minutes and hours: 59.96 seconds
  // are 600 tenths and show as 00:01:00.0, not as 60 seconds. Hours are not wrapped at 24.
  const auto tenths = static_cast<int64_t>(std::llround(seconds * 10.0));
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%lld",
                static_cast<long long>(tenths / 36000), static_cast<long long>(tenths / 600 % 60),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

// Counts one record. Those with kNone go into added_ and the skipped count only, so they appear in
// no total and no group.
void ScanSummary::Add(const ScanRecord& record) {
  ++added_;
  if (record.verdict == Verdict::kNone) {
    ++skipped_by_content_;
    return;
  }
  // The verdict's value is the index, so totals_ needs a place for each value of the enum.
  Total& total = totals_[static_cast<std::size_t>(record.verdict)];
  ++total.files;
  total.bytes += record.bytes;
  if (record.verdict == Verdict::kImports || record.verdict == Verdict::kTruncated) {
    total.seconds += AudioSeconds(record);
  }
  if (record.measured && record.clipped > 0) ++clipped_files_;
  if (record.measured && record.silent) ++silent_files_;
  if (record.verdict != Verdict::kImports) {
    // Files share a group only if verdict, result and reason index all agree, so the same reason
    // with two different results makes two groups. Files that import are not grouped, as they have
    // no reason to show.
    const GroupKey key{static_cast<int>(record.verdict), record.has_result, record.result,
                       record.reason};
    Group& group =
        groups_
            .try_emplace(
                key, Group{record.verdict, record.has_result, record.result, record.reason, 0, {}})
            .first->second;
    ++group.files;
    // Every file is counted, but only the first kPathsPerGroup are kept by name, which bounds the
    // memory of a large scan.
    if (group.entries.size() < kPathsPerGroup) {
      std::string entry = Shown(record.path + (record.folder ? "/" : ""));
      // The frame counts differ from file to file and the group's title leaves them out, so they
      // go with the entry.
      if (record.verdict == Verdict::kTruncated) entry += ": " + ReasonText(record, texts_);
      group.entries.push_back(std::move(entry));
    }
  }
  // Only files that were to be opened compete; entries that the walk answered itself are left out.
  if (timings_ && record.kind == ScanRecord::Kind::kFile) {
    slowest_.push_back({record.seconds, record.bytes, record.path});
    // Slowest first. The sort is stable, so on equal times the earlier file stays ahead. The list
    // never held more than kSlowest before this push, so dropping one entry is enough.
    std::stable_sort(slowest_.begin(), slowest_.end(),
                     [](const Slow& a, const Slow& b) { return a.seconds > b.seconds; });
    if (slowest_.size() > kSlowest) slowest_.pop_back();
  }
}

// A signal name that is not empty is what marks the scan as interrupted in the outputs.
void ScanSummary::SetInterrupted(std::string signal, std::size_t listed) {
  interrupted_ = std::move(signal);
  listed_ = listed;
}

void ScanSummary::SetTiming(double seconds, uint64_t bytes_imported, unsigned jobs) {
  seconds_ = seconds;
  bytes_imported_ = bytes_imported;
  jobs_ = jobs;
}

// One file with a failing verdict is enough for 1. An interruption has no influence here.
int ScanSummary::ExitStatus() const {
  for (const Verdict verdict : kShown) {
    if (IsFailure(verdict) && total(verdict).files > 0) return 1;
  }
  return 0;
}

std::vector<ScanSummary::Group> ScanSummary::Groups() const {
  std::vector<Group> groups;
  for (const auto& [key, group] : groups_) groups.push_back(group);
  // Reasons are numbered as the workers meet them: the order must not
  // depend on that.
  std::vector<std::pair<std::string, std::size_t>> titles;
  // Titles are made once up front, because each one locks the text table and builds a string, too
  // much work for a comparison.
  for (std::size_t i = 0; i < groups.size(); ++i) titles.emplace_back(GroupTitle(groups[i]), i);
  std::sort(titles.begin(), titles.end(), [&](const auto& a, const auto& b) {
    const Group& x = groups[a.second];
    const Group& y = groups[b.second];
    // By verdict first, which also keeps groups of one verdict together: PrintText needs that to
    // print each heading once. Then the larger group comes first, and equal sizes go by title.
    if (x.verdict != y.verdict) return x.verdict < y.verdict;
    if (x.files != y.files) return x.files > y.files;
    return a.first < b.first;
  });
  std::vector<Group> sorted;
  for (const auto& title : titles) sorted.push_back(groups[title.second]);
  return sorted;
}

std::string ScanSummary::GroupTitle(const Group& group) const {
  if (group.verdict == Verdict::kTruncated) {
    return "it holds fewer frames than it describes";
  }
  const std::string reason = texts_.Get(group.reason);
  if (!group.has_result) return reason;
  return ResultName(group.result) + ": " + reason;
}

// Joins only the counts above zero: 2 files by content and 1 symlink give "2 files not AIFF by
// content, 1 symlink not followed".
std::string ScanSummary::SkippedText() const {
  std::vector<std::string> parts;
  if (skipped_by_content_ > 0) {
    parts.push_back(Count(skipped_by_content_, "file", "files") + " not AIFF by content");
  }
  if (walk_.special > 0) {
    parts.push_back(Count(walk_.special, "FIFO, socket or device", "FIFOs, sockets or devices"));
  }
  if (walk_.symlinks > 0) {
    parts.push_back(Count(walk_.symlinks, "symlink", "symlinks") + " not followed");
  }
  if (walk_.repeated > 0) {
    parts.push_back(Count(walk_.repeated, "name", "names") + " of files or folders listed already");
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string ScanSummary::LevelsText() const {
  std::string text;
  if (clipped_files_ > 0) text = Count(clipped_files_, "file", "files") + " with clipped samples";
  if (silent_files_ > 0) {
    text += (text.empty() ? "" : ", ") + Count(silent_files_, "silent file", "silent files");
  }
  return text;
}

std::string ScanSummary::InterruptedText() const {
  if (interrupted_.empty()) return "";
  return "interrupted by " + interrupted_ + " after " + std::to_string(added_) + " of " +
         std::to_string(listed_) + " entries";
}

std::string ScanSummary::TimingText() const {
  // Keeps the divisions below from dividing by zero; the time shown is still the real one. With
  // 300 entries in 2 seconds the rate is 150.0 files/s.
  const double seconds = std::max(seconds_, 1e-9);
  return Fixed(seconds_, 2) + " s with " + Count(jobs_, "job", "jobs") + ": " +
         Fixed(static_cast<double>(added_) / seconds, 1) + " files/s, " +
         SizeText(static_cast<uint64_t>(static_cast<double>(bytes_imported_) / seconds)) +
         "/s imported";
}

void ScanSummary::PrintText(std::ostream& out) const {
  if (const std::string interrupted = InterruptedText(); !interrupted.empty()) {
    out << "scan " << interrupted << "; what was scanned:\n\n";
  }
  out << Padded("verdict", 24, false) << Padded("files", 8, true) << Padded("size", 12, true)
      << Padded("audio", 14, true) << "\n";
  // Sums the listed verdicts only, so skipped files are not part of the total line.
  Total all;
  for (const Verdict verdict : kShown) {
    const Total& row = total(verdict);
    all.files += row.files;
    all.bytes += row.bytes;
    all.seconds += row.seconds;
    const bool audio = verdict == Verdict::kImports || verdict == Verdict::kTruncated;
    out << Padded(VerdictText(verdict), 24, false) << Padded(std::to_string(row.files), 8, true)
        << Padded(row.files > 0 ? SizeText(row.bytes) : "-", 12, true)
        << Padded(audio && row.files > 0 ? ClockText(row.seconds) : "-", 14, true) << "\n";
  }
  out << Padded("total", 24, false) << Padded(std::to_string(all.files), 8, true)
      << Padded(SizeText(all.bytes), 12, true) << Padded(ClockText(all.seconds), 14, true) << "\n";
  if (const std::string skipped = SkippedText(); !skipped.empty()) {
    out << "\nskipped: " << skipped << "\n";
  }
  if (const std::string levels = LevelsText(); !levels.empty()) out << "levels: " << levels << "\n";

  const std::vector<Group> groups = Groups();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& group = groups[i];
    // A new heading whenever the verdict changes, with the count of all its files across its
    // groups.
    if (i == 0 || groups[i - 1].verdict != group.verdict) {
      out << "\n" << VerdictText(group.verdict) << " (" << total(group.verdict).files << "):\n";
    }
    // Truncated files get no title line, since each entry carries its own reason; their entries
    // are indented less for that.
    if (group.verdict != Verdict::kTruncated) {
      out << "  " << GroupTitle(group) << " (" << group.files << ")\n";
    }
    const char* indent = group.verdict == Verdict::kTruncated ? "  " : "    ";
    for (const std::string& entry : group.entries) out << indent << entry << "\n";
    // With 12 files and 5 kept entries this prints "... and 7 more".
    if (group.files > group.entries.size()) {
      out << indent << "... and " << group.files - group.entries.size()
          << " more (--json or --html lists every file)\n";
    }
  }
  if (timings_ && !slowest_.empty()) {
    out << "\nslowest files:\n";
    for (const Slow& slow : slowest_) {
      out << Padded(Fixed(slow.seconds, 3) + " s", 12, true) << "  " << Shown(slow.path) << " ("
          << SizeText(slow.bytes) << ")\n";
    }
  }
  if (timings_) out << "\ntime: " << TimingText() << "\n";
  if (!report_.empty()) out << "\nreport: " << Shown(report_) << "\n";
}

// Keys come out in the order in which they are set here. Values that do not apply are written as
// null, so a reader finds the same keys in every group and summary; only the timing fields may be
// absent.
nlohmann::ordered_json ScanSummary::Json() const {
  nlohmann::ordered_json summary;
  summary["paths"] = paths_;
  nlohmann::ordered_json verdicts;
  for (const Verdict verdict : kShown) {
    const Total& row = total(verdict);
    nlohmann::ordered_json entry;
    entry["files"] = row.files;
    entry["bytes"] = row.bytes;
    // Rounds to microseconds, which removes the noise that adding many doubles leaves in the last
    // digits.
    entry["duration"] = JsonNumber(std::round(row.seconds * 1e6) / 1e6);
    verdicts[VerdictKey(verdict)] = entry;
  }
  summary["verdicts"] = verdicts;
  nlohmann::ordered_json skipped;
  skipped["not_aiff_by_content"] = skipped_by_content_;
  skipped["special"] = walk_.special;
  skipped["symlinks"] = walk_.symlinks;
  skipped["repeated"] = walk_.repeated;
  summary["skipped"] = skipped;
  summary["clipped_files"] = clipped_files_;
  summary["silent_files"] = silent_files_;
  nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
  for (const Group& group : Groups()) {
    nlohmann::ordered_json entry;
    entry["verdict"] = VerdictKey(group.verdict);
    // A default-constructed value is null, which keeps "no result" apart from a result of 0.
    entry["result"] =
        group.has_result ? nlohmann::ordered_json(group.result) : nlohmann::ordered_json();
    entry["result_name"] = group.has_result ? nlohmann::ordered_json(BareResultName(group.result))
                                            : nlohmann::ordered_json();
    // The reason stands without the result's name, which has a field of its own, unlike in
    // GroupTitle.
    entry["reason"] =
        group.verdict == Verdict::kTruncated ? GroupTitle(group) : texts_.Get(group.reason);
    entry["files"] = group.files;
    reasons.push_back(entry);
  }
  summary["reasons"] = reasons;
  summary["interrupted"] =
      interrupted_.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(interrupted_);
  summary["report"] = report_.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report_);
  // These values differ from run to run, so they are written only when timings were asked for.
  if (timings_) {
    summary["seconds"] = std::round(seconds_ * 1e6) / 1e6;
    summary["jobs"] = jobs_;
    summary["bytes_imported"] = bytes_imported_;
    nlohmann::ordered_json slowest = nlohmann::ordered_json::array();
    for (const Slow& slow : slowest_) {
      nlohmann::ordered_json entry;
      entry["path"] = slow.path;
      entry["time"] = std::round(slow.seconds * 1e6) / 1e6;
      slowest.push_back(entry);
    }
    summary["slowest"] = slowest;
  }
  nlohmann::ordered_json out;
  out["summary"] = summary;
  return out;
}

}  // namespace importhost
