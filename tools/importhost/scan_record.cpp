/*
 * Turns a verdict into its words, key, failure flag and rank through one table, and keeps shared
 * texts once so that records carry only small indexes. A mutex in TextTable lets threads add texts
 * while others read them. Two helpers derive a record's reason and its length in seconds.
 */
#include "scan_record.h"

namespace importhost {

namespace {

// Each verdict's words, its name in JSON and markup, whether it fails the
// scan, and where the report's rows start it (failures first).
struct VerdictRow {
  Verdict verdict;
  const char* text;
  const char* key;
  bool failure;
  int rank;
};

constexpr VerdictRow kVerdicts[] = {
    {Verdict::kNone, "skipped", "skipped", false, 6},
    {Verdict::kImports, "imports", "imports", false, 5},
    {Verdict::kTruncated, "imports but truncated", "truncated", true, 0},
    {Verdict::kRefused, "refused", "refused", true, 1},
    {Verdict::kUnreadable, "unreadable", "unreadable", true, 2},
    {Verdict::kNotAiff, "not AIFF", "not_aiff", false, 3},
    {Verdict::kLoop, "symlink loop", "loop", false, 4},
};

// A verdict without a row gets the first one, so kNone has to stay at the top.
const VerdictRow& RowOf(Verdict verdict) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict == verdict) return row;
  }
  return kVerdicts[0];
}

}  // namespace

const char* VerdictText(Verdict verdict) { return RowOf(verdict).text; }
const char* VerdictKey(Verdict verdict) { return RowOf(verdict).key; }
bool IsFailure(Verdict verdict) { return RowOf(verdict).failure; }
int VerdictRank(Verdict verdict) { return RowOf(verdict).rank; }

uint32_t TextTable::Add(const std::string& text) {
  if (text.empty()) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The size is read before the push, so a new text gets the index it is about to take: 1 for the
  // first text after "". A known text keeps its index.
  const auto [at, added] = index_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(text);
  return at->second;
}

std::string TextTable::Get(uint32_t index) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return index < texts_.size() ? texts_[index] : std::string();
}

std::string ReasonText(const ScanRecord& record, const TextTable& texts) {
  if (record.verdict == Verdict::kTruncated) {
    return "it holds " + std::to_string(record.present) + " of the " +
           std::to_string(record.frames) + " frames it describes";
  }
  return texts.Get(record.reason);
}

double AudioSeconds(const ScanRecord& record) {
  // Written as a negation so that a NaN rate gives 0 too.
  if (!(record.rate > 0.0f) || record.present <= 0) return 0.0;
  return static_cast<double>(record.present) / static_cast<double>(record.rate);
}

}  // namespace importhost
