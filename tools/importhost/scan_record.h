// What `importhost scan` keeps of each file it lists: a compact record, one
// per entry, filled by the walk (scan_walk.h) and then by a worker
// (scan_file.h), and read by the summary and the report. Texts that many
// records share (reasons, format names) are kept once, in a TextTable.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace importhost {

// The one answer for a file. kNone after the scan: a file that is no AIFF
// file by its content and has no AIFF name, which is only counted.
enum class Verdict : uint8_t {
  kNone,
  kImports,     // every frame it describes imports
  kTruncated,   // it imports, but holds fewer frames than it describes
  kRefused,     // the plug-in will not open, describe or decode it
  kUnreadable,  // the system cannot read it (or it changed while it was read)
  kNotAiff,     // an AIFF name (or one given on the command line), other content
  kLoop,        // a symlink that leads back into itself, not walked
};

// The words of a verdict: "imports", "imports but truncated", "refused", ...
const char* VerdictText(Verdict verdict);
// Its name in JSON and in the report's markup: "imports", "truncated",
// "refused", "unreadable", "not_aiff", "loop".
const char* VerdictKey(Verdict verdict);
// Whether the verdict makes the scan fail (exit status 1).
bool IsFailure(Verdict verdict);
// Where the verdict's rows come in the report: failures first.
int VerdictRank(Verdict verdict);

// Texts that many records share, each kept once: index 0 is "".
class TextTable {
 public:
  TextTable() : texts_{std::string()} {}

  uint32_t Add(const std::string& text);
  // A copy: the table may grow meanwhile.
  std::string Get(uint32_t index) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string, uint32_t> index_;
};

struct ScanRecord {
  // What the walk found.
  enum class Kind : uint8_t {
    kFile,   // a regular file, to be opened
    kOther,  // anything the walk has answered already (verdict set)
  };

  std::string path;    // as shown: the argument it was found under, then names
  uint64_t bytes = 0;  // the size the walk saw
  uint64_t device = 0;
  uint64_t inode = 0;
  Kind kind = Kind::kFile;
  // An .aif, .aiff or .aifc name, or a file named on the command line: one
  // whose content is not AIFF is reported rather than only counted.
  bool named_aiff = false;
  // A folder the walk could not read, which sorts as PATH/.
  bool folder = false;
  // Named on the command line: a symlink there is followed.
  bool argument = false;

  Verdict verdict = Verdict::kNone;
  uint32_t reason = 0;  // TextTable index; truncation is told from the frames
  bool has_result = false;
  int32_t result = 0;        // the plug-in's answer to a refused file
  uint32_t format_text = 0;  // TextTable index: "AIFF 16-bit", "AIFC fl32"

  // As the plug-in described it (stream 0; with mono streams, the file's
  // channel count is the number of streams).
  uint32_t channels = 0;
  uint32_t format = 0;
  float rate = 0.0f;
  int64_t frames = 0;
  int64_t present = 0;

  // Levels over all channels (imported files only).
  bool measured = false;
  double peak_db = 0.0;
  int64_t clipped = 0;
  bool silent = false;

  double seconds = 0.0;
  // The waveform picture, in the report's picture spool.
  uint64_t picture_offset = 0;
  uint32_t picture_bytes = 0;
  uint16_t picture_width = 0;
  uint16_t picture_height = 0;
};

// The reason shown for a record: its table text, or for a truncated file
// "it holds 900 of the 1000 frames it describes".
std::string ReasonText(const ScanRecord& record, const TextTable& texts);

// Seconds of audio a record holds (the frames present), 0 when unknown.
double AudioSeconds(const ScanRecord& record);

}  // namespace importhost
