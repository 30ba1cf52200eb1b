#include "scan_record.h"

namespace importhost {

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNone:
      return "skipped";
    case Verdict::kImports:
      return "imports";
    case Verdict::kTruncated:
      return "imports but truncated";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kUnreadable:
      return "unreadable";
    case Verdict::kNotAiff:
      return "not AIFF";
    case Verdict::kLoop:
      return "symlink loop";
  }
  return "";
}

const char* VerdictKey(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNone:
      return "skipped";
    case Verdict::kImports:
      return "imports";
    case Verdict::kTruncated:
      return "truncated";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kUnreadable:
      return "unreadable";
    case Verdict::kNotAiff:
      return "not_aiff";
    case Verdict::kLoop:
      return "loop";
  }
  return "";
}

bool IsFailure(Verdict verdict) {
  return verdict == Verdict::kTruncated || verdict == Verdict::kRefused ||
         verdict == Verdict::kUnreadable;
}

uint32_t TextTable::Add(const std::string& text) {
  if (text.empty()) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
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
  if (!(record.rate > 0.0f) || record.present <= 0) return 0.0;
  return static_cast<double>(record.present) / static_cast<double>(record.rate);
}

}  // namespace importhost
