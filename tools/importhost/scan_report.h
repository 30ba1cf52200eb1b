// The HTML report of `importhost scan`: one self-contained page that loads
// nothing from the network or from other files (its style, its script and
// its pictures are inline, and its Content-Security-Policy allows nothing
// else: only the page's own style and script, by their SHA-256, and data:
// images). At the top the summary; below, a table of every file reported,
// failures first, that the page's own controls sort by any column and filter
// by verdict. Every name and text is escaped, and names are shown as the
// other outputs show them (text.h, Shown).
//
// Pictures are made by the workers while they scan and written at once to a
// spool, an unnamed scratch file beside the report; the page is written at
// the end, from the records and the spool, into the report's temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output_file.h"
#include "scan_record.h"
#include "scan_summary.h"

namespace importhost {

class PictureSpool {
 public:
  PictureSpool() = default;
  ~PictureSpool();
  PictureSpool(const PictureSpool&) = delete;
  PictureSpool& operator=(const PictureSpool&) = delete;

  // Makes the spool in `folder`, a file that no name leads to once it is
  // made, so that nothing of it outlives the run however the run ends.
  bool Open(const std::filesystem::path& folder, std::string& error);
  // Adds `bytes` and gives their offset; false when a write failed (the
  // first such failure is kept for error()).
  bool Append(const std::vector<uint8_t>& bytes, uint64_t& offset);
  bool Read(uint64_t offset, uint32_t size, std::vector<uint8_t>& out);
  std::string error() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string error_;
};

// Writes the page into `output` (open, not committed). False with `error`
// when a write fails or `stopped` answers true.
bool WriteReport(OutputFile& output, const std::vector<ScanRecord>& records,
                 const ScanSummary& summary, const TextTable& texts, PictureSpool& spool,
                 const std::function<bool()>& stopped, std::string& error);

// `text` with &, <, >, " and ' as character references.
std::string HtmlEscape(const std::string& text);

}  // namespace importhost
