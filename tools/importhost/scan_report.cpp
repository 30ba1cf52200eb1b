/*
 * Builds the HTML page of a scan and keeps the waveform pictures in a scratch file until the page
 * needs them. PictureSpool::Open comes first; Append then hands out offsets, and WriteRow uses the
 * offset and size in each record to read a picture back and inline it as base64. WriteReport puts
 * the page together in document order through a PageWriter, which buffers text and stores a write
 * failure in the caller's error string. The table cells and the script depend on each other: the
 * script sorts and filters by the data attributes that WriteRow sets.
 */
#include "scan_report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "aiff_header.h"
#include "host.h"
#include "text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace importhost {
namespace {

// --- The page's own style and script, allowed by their hashes -------------

constexpr char kStyle[] = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #202020; }
h1 { font-size: 1.4em; margin: 0 0 0.3em; }
h2 { font-size: 1.1em; margin: 1.2em 0 0.4em; }
code, .path { font-family: ui-monospace, monospace; }
table { border-collapse: collapse; }
th, td { padding: 0.25em 0.6em; text-align: left; vertical-align: middle; }
.totals td.number, #files td.number { text-align: right; font-variant-numeric: tabular-nums; }
.totals tr, #files tbody tr { border-top: 1px solid #e2e2e2; }
#files thead th { position: sticky; top: 0; background: #f4f4f4; }
#files th button { font: inherit; font-weight: bold; border: 0; background: none; padding: 0;
  cursor: pointer; }
#files th[aria-sort="ascending"] button::after { content: " \25B2"; }
#files th[aria-sort="descending"] button::after { content: " \25BC"; }
#files td.path { overflow-wrap: anywhere; min-width: 12em; max-width: 28em; }
#files td.format { white-space: nowrap; }
#files td.reason { min-width: 14em; max-width: 26em; }
#files img { display: block; }
.controls { margin: 1em 0 0.6em; }
.verdict { display: inline-block; padding: 0 0.4em; border-radius: 3px; white-space: nowrap; }
.v-imports { background: #dcefdc; }
.v-truncated { background: #fbe7c6; }
.v-refused, .v-unreadable { background: #f6d2d2; }
.v-not_aiff, .v-loop { background: #e6e6e6; }
.note { color: #555; }
)css";

// Sorts by a cell's data-key as a number, or by its text where the cell has no such attribute. An
// empty data-key becomes NaN and goes last in both directions, so unknown values never lead the
// table. Ties fall back to the key of column 0, the record's index. A second click on the same
// header reverses the order. The script looks up its elements as soon as it runs, so it has to
// come after the table in the page.
constexpr char kScript[] = R"js(
(function () {
  'use strict';
  var table = document.getElementById('file-table');
  var body = table.tBodies[0];
  var headers = table.tHead.rows[0].cells;
  var filter = document.getElementById('verdict-filter');
  var shown = document.getElementById('shown');
  var order = { column: -1, descending: false };

  function key(row, column) {
    var cell = row.cells[column];
    var value = cell.getAttribute('data-key');
    if (value === null) return cell.textContent;
    return value === '' ? NaN : Number(value);
  }

  function compare(a, b, column, descending) {
    var x = key(a, column), y = key(b, column);
    var missingX = typeof x === 'number' && isNaN(x);
    var missingY = typeof y === 'number' && isNaN(y);
    if (missingX || missingY) {
      if (missingX && missingY) return 0;
      return missingX ? 1 : -1;
    }
    var result = x < y ? -1 : x > y ? 1 : 0;
    return descending ? -result : result;
  }

  function sortBy(column) {
    var descending = order.column === column ? !order.descending : false;
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      return compare(a, b, column, descending) || key(a, 0) - key(b, 0);
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < headers.length; ++i) {
      if (headers[i].hasAttribute('aria-sort')) headers[i].setAttribute('aria-sort', 'none');
    }
    headers[column].setAttribute('aria-sort', descending ? 'descending' : 'ascending');
    order = { column: column, descending: descending };
  }

  function applyFilter() {
    var wanted = filter.value;
    var count = 0;
    Array.prototype.forEach.call(body.rows, function (row) {
      var verdict = row.getAttribute('data-verdict');
      var keep = wanted === 'all' ||
          (wanted === 'failures' ? row.getAttribute('data-failure') === '1' : verdict === wanted);
      row.hidden = !keep;
      if (keep) ++count;
    });
    shown.textContent = count + ' of ' + body.rows.length + (body.rows.length === 1 ? ' file' : ' files');
  }

  Array.prototype.forEach.call(headers, function (header, column) {
    var button = header.querySelector('button');
    if (button) button.addEventListener('click', function () { sortBy(column); });
  });
  filter.addEventListener('change', applyFilter);
  applyFilter();
})();
)js";

// --- SHA-256 (FIPS 180-4), for the policy's hashes -------------------------

std::array<uint8_t, 32> Sha256(const std::string& text) {
  static constexpr uint32_t kRound[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Padding: a 0x80 byte, zeros up to 56 modulo 64, then the length in bits as 8 bytes. A text of
  // 3 bytes fills one block of 64; one of 56 bytes no longer leaves room for the length and takes
  // two, 128 bytes in all.
  std::string message = text;
  const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 64 != 56) message.push_back('\0');
  // The length goes in with its most significant byte first, as the standard requires.
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  // n has to be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a
  // 32-bit value.
  const auto rotate = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = Big32(reinterpret_cast<const uint8_t*>(message.data() + block + 4 * i));
    }
    // Each new word is made from words up to 16 places back, so the schedule has to be filled in
    // ascending order.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
      const uint32_t s0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = s0 + majority;
      // The variables shift down by one, starting from h, so that each takes its neighbour's old
      // value. In the opposite order the new a would run through all of them.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state it started from, and the sum is the start of the
    // next block. Unsigned addition wraps modulo 2^32, which the algorithm relies on.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  std::array<uint8_t, 32> digest{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) {
      // Most significant byte first: the shifts are 24, 16, 8 and 0, so state[0] fills digest[0]
      // to digest[3].
      digest[static_cast<std::size_t>(4 * i + k)] = static_cast<uint8_t>(state[i] >> (24 - 8 * k));
    }
  }
  return digest;
}

// Every 3 bytes become 4 digits of 6 bits. Bytes missing from the last group count as zero and
// their digits become '=': the single byte 0x4D gives "TQ==", and a digest of 32 bytes gives 44
// characters with one '=' at the end. The text is appended to `out`, so a picture can go straight
// into the page's buffer.
void AppendBase64(const uint8_t* data, std::size_t size, std::string& out) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < size; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) |
                           (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0u) |
                           (i + 2 < size ? uint32_t{data[i + 2]} : 0u);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(i + 1 < size ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kDigits[group & 63] : '=');
  }
}

// The single quotes are part of the policy's syntax. The browser hashes exactly what stands
// between the tags, so kStyle and kScript have to be written there with nothing added, not even a
// line break. The hashes are worked out at run time and follow any edit of the two texts.
std::string HashSource(const char* text) {
  const std::array<uint8_t, 32> digest = Sha256(text);
  std::string out = "'sha256-";
  AppendBase64(digest.data(), digest.size(), out);
  return out + "'";
}

// --- The page ----------------------------------------------------------------

// Text as the page shows it: as importhost's text output shows it (names
// with control characters or bytes that are not UTF-8 quoted), escaped.
std::string Escaped(const std::string& text) { return HtmlEscape(Shown(text)); }

// snprintf cuts the text at 63 characters, so a huge value is shortened and cannot overrun the
// buffer.
std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Buffers the page and writes it to the output in large pieces.
class PageWriter {
 public:
  // Both references are kept, so the output and the error string have to outlive the writer.
  PageWriter(OutputFile& output, std::string& error) : output_(output), error_(error) {}

  PageWriter& operator<<(const std::string& text) {
    buffer_ += text;
    return *this;
  }
  // Writes only once 64 KiB have gathered, unless `always` is set, which the end of the page needs
  // for its last piece. After a failed write good_ stays false: every later call returns false
  // without touching the output or replacing the error.
  bool Flush(bool always = false) {
    if (!good_ || (!always && buffer_.size() < (std::size_t{1} << 16))) return good_;
    good_ = output_.Write(buffer_.data(), buffer_.size(), error_);
    buffer_.clear();
    return good_;
  }
  // Gives AppendBase64 the buffer itself, which saves a temporary string for each picture.
  std::string& buffer() { return buffer_; }

 private:
  OutputFile& output_;
  std::string& error_;
  std::string buffer_;
  bool good_ = true;
};

// Writes a row for each listed verdict, also when it has no files, so the table has the same shape
// in every report. The paragraphs and lists below it appear only when they have something to say.
void WriteSummary(PageWriter& page, const ScanSummary& summary) {
  // kNone has no row: its files are only counted, and SkippedText tells their number.
  static constexpr Verdict kRows[] = {Verdict::kImports,    Verdict::kTruncated, Verdict::kRefused,
                                      Verdict::kUnreadable, Verdict::kNotAiff,   Verdict::kLoop};
  page << "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"totals\">\n"
       << "<thead><tr><th>verdict</th><th>files</th><th>size</th><th>audio</th></tr></thead>\n"
       << "<tbody>\n";
  for (const Verdict verdict : kRows) {
    const ScanSummary::Total& total = summary.total(verdict);
    // ScanSummary::Add sums seconds for these two verdicts only, so the others show a dash and not
    // a length of zero.
    const bool audio = verdict == Verdict::kImports || verdict == Verdict::kTruncated;
    page << "<tr data-verdict=\"" << VerdictKey(verdict) << "\"><td><span class=\"verdict v-"
         << VerdictKey(verdict) << "\">" << VerdictText(verdict) << "</span></td>"
         << "<td class=\"number\">" << std::to_string(total.files) << "</td>"
         << "<td class=\"number\">" << (total.files > 0 ? SizeText(total.bytes) : "-") << "</td>"
         << "<td class=\"number\">" << (audio && total.files > 0 ? ClockText(total.seconds) : "-")
         << "</td></tr>\n";
  }
  page << "</tbody>\n</table>\n";
  if (const std::string skipped = summary.SkippedText(); !skipped.empty()) {
    page << "<p id=\"skipped\">Skipped: " << Escaped(skipped) << ".</p>\n";
  }
  if (const std::string levels = summary.LevelsText(); !levels.empty()) {
    page << "<p id=\"levels\">Levels: " << Escaped(levels) << ".</p>\n";
  }
  // Groups() copies and sorts at every call, so its result is kept for the test and the loop.
  const std::vector<ScanSummary::Group> groups = summary.Groups();
  if (!groups.empty()) {
    page << "<h2>Reasons</h2>\n<ul id=\"reasons\">\n";
    for (const ScanSummary::Group& group : groups) {
      page << "<li><span class=\"verdict v-" << VerdictKey(group.verdict) << "\">"
           << VerdictText(group.verdict) << "</span> " << Escaped(summary.GroupTitle(group)) << ": "
           << std::to_string(group.files) << (group.files == 1 ? " file" : " files") << "</li>\n";
    }
    page << "</ul>\n";
  }
  if (summary.timings()) {
    page << "<p id=\"timing\">Time: " << Escaped(summary.TimingText()) << ".</p>\n";
    if (!summary.slowest().empty()) {
      page << "<h2>Slowest files</h2>\n<ol id=\"slowest\">\n";
      for (const ScanSummary::Slow& slow : summary.slowest()) {
        page << "<li>" << Number(slow.seconds, 3) << " s <span class=\"path\">"
             << Escaped(slow.path) << "</span></li>\n";
      }
      page << "</ol>\n";
    }
  }
  page << "</section>\n";
}

void WriteHead(PageWriter& page, const std::vector<std::string>& paths) {
  std::string shown_paths;
  for (const std::string& path : paths) shown_paths += (shown_paths.empty() ? "" : ", ") + path;
  // The policy stands before the style because a policy in a meta element governs only what
  // follows it. It starts from 'none' and then admits data: images, for the waveforms, and the two
  // hashed texts. Any further inline style or script would be blocked unless its hash were added
  // here.
  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       << "img-src data:; style-src " << HashSource(kStyle) << "; script-src "
       << HashSource(kScript) << "; base-uri 'none'; form-action 'none'\">\n"
       << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       << "<title>importhost scan: " << Escaped(shown_paths) << "</title>\n"
       << "<style>" << kStyle << "</style>\n</head>\n<body>\n"
       << "<h1>importhost scan</h1>\n<p class=\"note\">Will these files import? Each AIFF "
       << "file under <span class=\"path\">" << Escaped(shown_paths)
       << "</span> was opened, described and imported through the plug-in.</p>\n";
}

// The columns have to stand in the order in which WriteRow writes its cells, because the script
// uses a header's position as the cell index.
void WriteTableHead(PageWriter& page) {
  struct Column {
    const char* name;
    const char* title;
  };
  static constexpr Column kColumns[] = {
      {"Path", "the file, by its path"},
      {"Verdict", "failures first"},
      {"Reason", "why it does not import whole"},
      {"Format", "container, compression and sample size"},
      {"Channels", ""},
      {"Rate", "sample rate in Hz"},
      {"Duration", "seconds of audio present"},
      {"Peak dBFS", "the largest sample magnitude"},
      {"Clipped", "samples at or beyond full scale"},
  };
  page << "<section id=\"files\">\n<h2>Files</h2>\n<div class=\"controls\">"
       << "<label for=\"verdict-filter\">Show </label><select id=\"verdict-filter\">"
       << "<option value=\"all\">every file</option>"
       << "<option value=\"failures\">failures</option>";
  // The option values are the same keys that WriteRow puts into data-verdict, which is how the
  // filter matches rows. "all" and "failures" have a meaning of their own in the script, so no
  // verdict key may take those names.
  for (const Verdict verdict : {Verdict::kImports, Verdict::kTruncated, Verdict::kRefused,
                                Verdict::kUnreadable, Verdict::kNotAiff, Verdict::kLoop}) {
    page << "<option value=\"" << VerdictKey(verdict) << "\">" << VerdictText(verdict)
         << "</option>";
  }
  page << "</select> <span id=\"shown\"></span></div>\n"
       << "<table id=\"file-table\">\n<thead><tr>";
  // A column with an empty title, such as Channels, gets no title attribute at all.
  for (const Column& column : kColumns) {
    page << "<th aria-sort=\"none\"" << (column.title[0] != '\0' ? " title=\"" : "")
         << (column.title[0] != '\0' ? std::string(column.title) + "\"" : "")
         << "><button type=\"button\">" << column.name << "</button></th>";
  }
  // This header has neither a button nor aria-sort, so the script gives it no click handler and
  // leaves it alone when it resets the others.
  page << "<th>Waveform</th></tr></thead>\n<tbody>\n";
}

// Writes one row and lets the page flush. `index` is the record's place in the whole list, not the
// row's place in the page: as the key of the path column it lets the script restore the list's
// order and settle ties. False means that a picture could not be read back or the output could not
// be written; `error` then says why.
bool WriteRow(PageWriter& page, const ScanRecord& record, std::size_t index, const TextTable& texts,
              PictureSpool& spool, std::string& error) {
  const bool audio = record.verdict == Verdict::kImports || record.verdict == Verdict::kTruncated;
  // A channel count of 0 stands for a file without a description, whose channels and rate stay
  // blank.
  const bool described = record.channels > 0;
  const std::string verdict = VerdictKey(record.verdict);
  page << "<tr data-verdict=\"" << verdict << "\" data-failure=\""
       << (IsFailure(record.verdict) ? "1" : "0") << "\">"
       << "<td class=\"path\" data-key=\"" << std::to_string(index) << "\">"
       << Escaped(record.path + (record.folder ? "/" : "")) << "</td>"
       << "<td data-key=\"" << std::to_string(VerdictRank(record.verdict))
       << "\"><span class=\"verdict v-" << verdict << "\">" << VerdictText(record.verdict)
       << "</span></td>";
  std::string reason = ReasonText(record, texts);
  if (record.has_result) reason = ResultName(record.result) + ": " + reason;
  page << "<td class=\"reason\">" << Escaped(reason) << "</td>"
       << "<td class=\"format\">" << Escaped(texts.Get(record.format_text)) << "</td>";
  // Writes a numeric cell. An unknown value still gets its cell, empty and with an empty data-key,
  // so that later columns do not shift and the script sorts the row last.
  const auto number = [&](bool known, const std::string& key, const std::string& text) {
    page << "<td class=\"number\" data-key=\"" << (known ? key : "") << "\">" << (known ? text : "")
         << "</td>";
  };
  number(described, std::to_string(record.channels), std::to_string(record.channels));
  char rate[32];
  // Nine significant digits are enough to tell any two floats apart, and %g drops trailing zeros:
  // 44100 prints as "44100".
  std::snprintf(rate, sizeof rate, "%.9g", static_cast<double>(record.rate));
  number(described && std::isfinite(record.rate), rate, rate);
  const double seconds = AudioSeconds(record);
  // The key is finer than the text: 1.0001 and 1.0004 seconds both show as 1.000 but still sort in
  // the right order.
  number(audio, Number(seconds, 6), Number(seconds, 3));
  const bool peak_known = record.measured;
  // The script's Number() turns "-1e999" into minus infinity, so a silent file sorts below every
  // finite peak. The "-inf" shown to the reader would become NaN there and sort as unknown.
  const std::string peak_key = std::isinf(record.peak_db) ? "-1e999" : Number(record.peak_db, 4);
  number(peak_known, peak_key, std::isinf(record.peak_db) ? "-inf" : Number(record.peak_db, 2));
  number(peak_known, std::to_string(record.clipped), std::to_string(record.clipped));
  page << "<td>";
  // Without a picture the cell stays empty but is still written, which keeps the row as long as
  // the header.
  if (record.picture_bytes > 0) {
    std::vector<uint8_t> png;
    if (!spool.Read(record.picture_offset, record.picture_bytes, png)) {
      error = spool.error();
      return false;
    }
    page << "<img alt=\"waveform\" width=\"" << std::to_string(record.picture_width)
         << "\" height=\"" << std::to_string(record.picture_height)
         << "\" src=\"data:image/png;base64,";
    AppendBase64(png.data(), png.size(), page.buffer());
    page << "\">";
  }
  page << "</td></tr>\n";
  // Flushing after each row keeps memory near 64 KiB plus one row, however many pictures the page
  // holds.
  return page.Flush();
}

#if defined(_WIN32)
// _O_BINARY stops the runtime from translating line ends, which would change picture bytes and
// shift offsets. _O_EXCL makes a name that exists already an error, so no other file is opened by
// mistake.
constexpr int kSpoolFlags = _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_TEMPORARY;
#endif

// Twelve characters out of 36 make a clash unlikely but not impossible; Open handles one by trying
// another name. The 36 has to match the length of kAlphabet.
std::string RandomName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = ".importhost-scan-";
  for (int i = 0; i < 12; ++i) name.push_back(kAlphabet[device() % 36]);
  return name;
}

}  // namespace

// One pass over the bytes, so the ampersand of a reference just written is not escaped again.
// Multi-byte UTF-8 characters pass unchanged, since all their bytes are 0x80 or above and match no
// case.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Closing also frees the disk space, as no name leads to the file any more. fd_ is still -1 if
// Open failed or was never called.
PictureSpool::~PictureSpool() {
#if defined(_WIN32)
  if (fd_ >= 0) _close(fd_);
#else
  if (fd_ >= 0) close(fd_);
#endif
}

bool PictureSpool::Open(const std::filesystem::path& folder, std::string& error) {
  // A bare file name has an empty parent path, which here means the current folder.
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
#if defined(_WIN32)
  // Deleted by the system when it is closed, also when the process dies.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    fd_ = _wopen((where / PathFromUtf8(RandomName())).c_str(), kSpoolFlags, _S_IREAD | _S_IWRITE);
    // Only a name that is taken is worth another try; any other error, such as a missing
    // permission, would just come back.
    if (fd_ < 0 && errno != EEXIST) break;
  }
#else
#if defined(O_TMPFILE)
  // A failure here leaves fd_ negative, which lets the loop below run; success makes the loop end
  // before its first turn.
  fd_ = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // Where the file system cannot make a file without a name, a new name
  // that is removed at once.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const std::filesystem::path path = where / RandomName();
    // O_EXCL and O_NOFOLLOW make sure that a new file is created and that nothing already under
    // this name, a symlink included, is opened. Mode 0600 keeps other users out while the name
    // exists.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      // The open descriptor keeps the file alive without its name, so the system frees it when the
      // process ends, even after a crash.
      unlink(path.c_str());
    } else if (errno != EEXIST) {
      break;
    }
  }
#endif
  if (fd_ < 0) {
    error = "cannot make a scratch file for the report's pictures in " + Quoted(PathToUtf8(where)) +
            ": " + SystemReason(errno);
    return false;
  }
  return true;
}

// Can be called from several threads: the lock is held for the whole picture, so its bytes stay
// together. Pictures of 500 and then 300 bytes get the offsets 0 and 500 and leave size_ at 800.
// `offset` means nothing when the answer is false.
bool PictureSpool::Append(const std::vector<uint8_t>& bytes, uint64_t& offset) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // After a failed write part of a picture may lie beyond size_, and later offsets would no longer
  // match the file, so everything that follows is refused.
  if (!error_.empty()) return false;
  offset = size_;
  std::size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    const int wrote = _write(fd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    // A write may take fewer bytes than it was given; the loop goes on from where it stopped.
    const ssize_t wrote = write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
#endif
    // A write of 0 bytes sets no errno, so EIO stands in for it. Treating it as progress could
    // loop forever.
    if (wrote <= 0) {
      error_ = "cannot write the report's pictures: " + SystemReason(wrote < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  size_ += bytes.size();
  return true;
}

// Fills `out` with exactly `size` bytes or fails; after a failure its contents are not to be used.
// A failure is also kept in error_, which makes later Appends refuse.
bool PictureSpool::Read(uint64_t offset, uint32_t size, std::vector<uint8_t>& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  out.resize(size);
  std::size_t done = 0;
#if defined(_WIN32)
  // This branch has to move the shared file position, which the lock keeps from mixing with an
  // Append.
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    error_ = "cannot read the report's pictures back: " + SystemReason(errno);
    return false;
  }
#endif
  while (done < size) {
#if defined(_WIN32)
    const int got = _read(fd_, out.data() + done, static_cast<unsigned>(size - done));
#else
    // pread takes its own offset and leaves the file position alone, so Append can go on at the
    // end of the file.
    const ssize_t got =
        pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
#endif
    // 0 means that the file ended before the whole picture was read. It is an error here, reported
    // as EIO because errno is not set.
    if (got <= 0) {
      error_ = "cannot read the report's pictures back: " + SystemReason(got < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
#if defined(_WIN32)
  // Append writes at the current position, so that has to be back at the end before the lock is
  // released.
  _lseeki64(fd_, 0, SEEK_END);
#endif
  return true;
}

// Returns a copy made under the lock, since another thread may be setting the text.
std::string PictureSpool::error() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

// A false answer can come after part of the page has been written, so the caller must not commit
// the output then.
bool WriteReport(OutputFile& output, const std::vector<ScanRecord>& records,
                 const ScanSummary& summary, const TextTable& texts, PictureSpool& spool,
                 const std::function<bool()>& stopped, std::string& error) {
  // A picture lost during the scan fails the report before anything of the page is written.
  if (const std::string spool_error = spool.error(); !spool_error.empty()) {
    error = spool_error;
    return false;
  }
  PageWriter page(output, error);
  WriteHead(page, summary.paths());
  WriteSummary(page, summary);
  WriteTableHead(page);
  // Failures first, then by path: the order the page starts in.
  std::vector<std::size_t> order;
  // Sorting indexes leaves the records where they are and keeps each one's number for WriteRow.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].verdict != Verdict::kNone) order.push_back(i);
  }
  // The sort has to be stable: rows of equal rank keep the order of `records`, so they are by path
  // only if the records came in by path. Verdicts imports, refused, truncated, refused at 0 to 3
  // give the order 2, 1, 3, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return VerdictRank(records[a].verdict) < VerdictRank(records[b].verdict);
  });
  for (const std::size_t i : order) {
    // Asked before every row, so that a long report can be interrupted midway.
    if (stopped()) {
      error = "interrupted";
      return false;
    }
    if (!WriteRow(page, records[i], i, texts, spool, error)) return false;
  }
  page << "</tbody>\n</table>\n</section>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
  // Forces out the rest, which is usually below the 64 KiB limit. In a short report this is the
  // only write.
  return page.Flush(true);
}

}  // namespace importhost
