/*
 * Scans one file at a time for a verdict, level figures, a waveform picture and a line of JSON.
 * HeldFile opens the file once and keeps its descriptor, so that the check of the first bytes, the
 * plug-in's reading and the looks for changes can concern one file. Scan times ScanFile and then
 * builds the JSON line from what it left in the record and in FileJson. ScanFile runs from the
 * cheap checks to the import of every frame present, and each early return leaves its reason in
 * the record. The stop flag, the byte count, the texts and the picture spool are shared through
 * ScanShared.
 */
#include "scan_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "aiff_header.h"
#include "audio_pass.h"
#include "file_description.h"
#include "input_file.h"
#include "json_text.h"
#include "level_stats.h"
#include "output_file.h"
#include "scan_report.h"
#include "text.h"
#include "waveform.h"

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

// The size and modification time of an open file, to see whether it
// changed while it was read.
struct Stamp {
  // Both fields are compared, so a rewrite that keeps the size can still show through the time.
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds (Windows: seconds)
  bool operator==(const Stamp&) const = default;
};

// A listed file, held open by a descriptor for as long as it is scanned.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { Close(); }
  // A copy would close the same descriptor a second time, perhaps after its number had gone to
  // another file.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens `path` for reading if it is a regular file, without opening
  // anything else and, unless `follow`, without following a symlink that
  // has taken its name since the walk; false with the reason.
  bool Open(const std::string& path, bool follow, std::string& reason);
  // Up to `size` bytes from the first; -1 with the reason when a read fails.
  int64_t ReadStart(uint8_t* out, std::size_t size, std::string& reason) const;
  // False when the system cannot tell; `stamp` then keeps what it held.
  bool StampNow(Stamp& stamp) const;
  // The name by which others open this very file.
  const std::filesystem::path& open_path() const { return open_path_; }

 private:
  void Close();

  // -1 while nothing is open. Close sets it back, so the destructor may follow a Close inside Open
  // without harm.
  int fd_ = -1;
  // On the /proc route this name holds the number of fd_, so it is good only while this object
  // lives and keeps the file open.
  std::filesystem::path open_path_;
};

#if defined(_WIN32)

bool HeldFile::Open(const std::string& path, bool, std::string& reason) {
  const std::filesystem::path native = PathFromUtf8(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  // Tested ahead of `error`, which may be set for a missing name too; the other order would report
  // a vanished file as one that cannot be opened.
  if (status.type() == std::filesystem::file_type::not_found) {
    reason = "it vanished during the scan (" + SystemReason(ENOENT) + ")";
    return false;
  }
  if (error || status.type() != std::filesystem::file_type::regular) {
    reason = error ? "cannot open it: " + error.message()
                   : "it changed during the scan: it is no longer a regular file";
    return false;
  }
  // Binary mode keeps the C runtime from turning CR LF into LF and from taking a Ctrl-Z byte as
  // the end of the file.
  fd_ = _wopen(native.c_str(), _O_RDONLY | _O_BINARY);
  if (fd_ < 0) {
    reason = "cannot open it: " + SystemReason(errno);
    return false;
  }
  open_path_ = native;
  return true;
}

int64_t HeldFile::ReadStart(uint8_t* out, std::size_t size, std::string& reason) const {
  // _read goes on from the descriptor's position and moves it, so the position is set back first
  // to make every call start at byte 0.
  if (_lseeki64(fd_, 0, SEEK_SET) != 0) {
    reason = "cannot read it: " + SystemReason(errno);
    return -1;
  }
  const int got = _read(fd_, out, static_cast<unsigned>(size));
  if (got < 0) {
    reason = "cannot read it: " + SystemReason(errno);
    return -1;
  }
  return got;
}

bool HeldFile::StampNow(Stamp& stamp) const {
  struct _stat64 info {};
  if (_fstat64(fd_, &info) != 0) return false;
  stamp = {static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)};
  return true;
}

void HeldFile::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

#else

// Expects a mode that is not a regular file's: what is left after the four tests is called a
// device.
const char* KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Whether a descriptor can be opened again by its /proc name, which names
// the open file itself however its name changes.
bool HaveProcFds() {
  // The static is set up once, even with several threads calling, so access runs a single time for
  // the whole process.
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
}

// A signal can interrupt open before it has done anything; only that error is tried again, and any
// other is left in errno for the caller.
int OpenRetrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Looks at the file through a path descriptor where the system has one, opens it for reading, then
// checks the opened descriptor again. A failure after that last check closes fd_, so false means
// that nothing is held.
bool HeldFile::Open(const std::string& path, bool follow, std::string& reason) {
  const int no_follow = follow ? 0 : O_NOFOLLOW;
  // O_NONBLOCK keeps open from waiting for a writer if a FIFO has taken the name, and O_NOCTTY
  // keeps a terminal from becoming the process's controlling one.
  const int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Turns an errno value into the reason and returns false, so that callers can return its result
  // directly. ELOOP means a symlink in the last place only when O_NOFOLLOW was given; with
  // `follow` it is reported as an ordinary failure to open.
  const auto failed = [&](int error) {
    if (error == ENOENT) {
      reason = "it vanished during the scan (" + SystemReason(error) + ")";
    } else if (error == ELOOP && !follow) {
      reason = "it changed during the scan: it is now a symlink";
    } else {
      reason = "cannot open it: " + SystemReason(error);
    }
    return false;
  };
#if defined(O_PATH)
  // A path descriptor opens nothing (no device is touched), and is looked at
  // before the file is opened for reading through it.
  const int handle = OpenRetrying(path.c_str(), O_PATH | O_CLOEXEC | no_follow);
  if (handle < 0) return failed(errno);
  struct stat info {};
  // With O_PATH, O_NOFOLLOW does not fail on a symlink but yields a descriptor of the link itself,
  // so a link is found here by its mode and not through ELOOP. `info` starts zeroed: a mode of 0
  // below therefore means that fstat failed, and any other names the kind of file found.
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    close(handle);
    if (!S_ISREG(info.st_mode) && info.st_mode != 0) {
      reason = std::string("it changed during the scan: it is now ") + KindText(info.st_mode);
      return false;
    }
    return failed(error);
  }
  if (HaveProcFds()) {
    // The /proc entry is itself a symlink, so O_NOFOLLOW must stay out of these flags or the open
    // would fail with ELOOP. The name was already resolved when `handle` was opened.
    fd_ = OpenRetrying(("/proc/self/fd/" + std::to_string(handle)).c_str(), read_flags);
  } else {
    fd_ = OpenRetrying(path.c_str(), read_flags | no_follow);
  }
  // Saved before close, which may overwrite errno.
  const int open_error = errno;
  close(handle);
  if (fd_ < 0) return failed(open_error);
#else
  fd_ = OpenRetrying(path.c_str(), read_flags | no_follow);
  if (fd_ < 0) return failed(errno);
#endif
  // Needed where the file was opened by its path: another file may have taken the name since the
  // first look, and without O_PATH there was no first look.
  struct stat opened {};
  if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    reason = "it changed during the scan: it is no longer a regular file";
    Close();
    return false;
  }
  open_path_ = HaveProcFds() ? std::filesystem::path("/proc/self/fd/" + std::to_string(fd_))
                             : std::filesystem::path(path);
  return true;
}

// pread may return fewer bytes than asked for, so the loop goes on until `size` bytes are in or
// the file ends. A 5-byte file asked for 12 gives 5, which is no error.
int64_t HeldFile::ReadStart(uint8_t* out, std::size_t size, std::string& reason) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd_, out + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = "cannot read it: " + SystemReason(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool HeldFile::StampNow(Stamp& stamp) const {
  struct stat info {};
  if (fstat(fd_, &info) != 0) return false;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  stamp = {static_cast<uint64_t>(info.st_size),
           static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  return true;
}

void HeldFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

#endif

// Three fields of four bytes: the chunk's name, its size and the form type, which begins at byte
// 8.
constexpr std::size_t kHeadBytes = 12;
// Import requests between two looks at whether the file changed: an fstat
// every quarter million frames or so.
constexpr int64_t kRequestsPerLook = 64;

// A `got` of -1 from a failed read is also below kHeadBytes, so the head is looked at only when
// all of it was read. The size field in bytes 4 to 7 is not checked.
bool IsAiffHead(const uint8_t* head, int64_t got) {
  if (got < static_cast<int64_t>(kHeadBytes) || Big32(head) != FourCc("FORM")) return false;
  const uint32_t type = Big32(head + 8);
  return type == FourCc("AIFF") || type == FourCc("AIFC");
}

// What a file with an AIFF name holds instead, as far as its first bytes
// tell.
std::string NotAiffReason(const uint8_t* head, int64_t got) {
  const std::string prefix = "not an AIFF file";
  if (got == 0) return prefix + ": the file is empty";
  if (got < static_cast<int64_t>(kHeadBytes)) {
    return prefix + ": it holds only " + std::to_string(got) + (got == 1 ? " byte" : " bytes");
  }
  // All 12 bytes are there from here on, so the reads at offsets 0 and 8 stay inside the head.
  const uint32_t first = Big32(head);
  const uint32_t third = Big32(head + 8);
  if (first == FourCc("FORM")) return prefix + ": a FORM file of type '" + FourCcText(third) + "'";
  if ((first == FourCc("RIFF") || first == FourCc("RIFX")) && third == FourCc("WAVE")) {
    return prefix + ": a WAV file";
  }
  if (first == FourCc("RF64") || first == FourCc("BW64")) return prefix + ": an RF64 WAV file";
  if (first == FourCc("fLaC")) return prefix + ": a FLAC file";
  if (first == FourCc("OggS")) return prefix + ": an Ogg file";
  if (first == FourCc("caff")) return prefix + ": a Core Audio file";
  // Without an ID3 tag, an MPEG frame is known by 11 set bits: a first byte of 0xFF and the top
  // three bits of the second. 0xFF 0xFB passes, since 0xFB & 0xE0 is 0xE0.
  if (std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) {
    return prefix + ": an MPEG audio file";
  }
  return prefix + ": it does not begin with a FORM chunk";
}

// "AIFF 16-bit", "AIFC fl32 32-bit", "AIFC sowt": the container, any
// compression and the sample size.
std::string FormatLabel(const HeaderFacts& facts, bool described, uint32_t format) {
  // The container read from the header goes first; the plug-in's format stands in only when the
  // header gave none and the file was described.
  std::string label = facts.container.value_or(described ? FormatName(format) : "");
  if (facts.compression && *facts.compression != FourCc("NONE")) {
    label += " " + FourCcText(*facts.compression);
  }
  if (facts.sample_size && described) label += " " + std::to_string(*facts.sample_size) + "-bit";
  return label;
}

// "it changed while it was scanned (...)" when the held file's size or time
// of change is not what it was at `before`; else "".
std::string Changed(const HeldFile& held, const Stamp& before) {
  // A stamp that cannot be taken counts as a change. When the sizes agree and only the time
  // differs, the text has no figures to give.
  Stamp now;
  if (held.StampNow(now) && now == before) return "";
  if (now.size != before.size) {
    return "it changed while it was scanned (from " + std::to_string(before.size) + " to " +
           std::to_string(now.size) + " bytes)";
  }
  return "it changed while it was scanned";
}

// Keeps whole microseconds: 1.23456789 becomes 1.234568.
double RoundedSeconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// For 44100 Hz, 2 channels and 3 seconds this gives "44100 Hz  2 ch  3.000 s".
std::string PictureCaption(const ScanRecord& record) {
  char text[96];
  std::snprintf(text, sizeof text, "%g Hz  %u ch  %.3f s", static_cast<double>(record.rate),
                record.channels, AudioSeconds(record));
  return text;
}

}  // namespace

// Follows symlinks, and a file that cannot be opened or read is simply false, its reason dropped.
bool BeginsAsAiff(const std::string& path) {
  HeldFile held;
  std::string ignored;
  uint8_t head[kHeadBytes] = {};
  return held.Open(path, true, ignored) &&
         IsAiffHead(head, held.ReadStart(head, sizeof head, ignored));
}

bool FileScanner::Scan(ScanRecord& record, std::string& json) {
  const auto start = std::chrono::steady_clock::now();
  FileJson parts;
  const bool complete = record.kind == ScanRecord::Kind::kFile ? ScanFile(record, parts) : true;
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A stopped scan writes no line, and neither does a file left without a verdict, such as one
  // that is neither AIFF nor named as such.
  if (!complete || !shared_.settings.json || record.verdict == Verdict::kNone) return complete;
  nlohmann::ordered_json& out = parts.info;
  // Still null when ScanFile ended before it had a description, or when the record is no file and
  // ScanFile never ran; the path is then put in here so that the line names its file.
  if (out.is_null()) out["path"] = record.path;
  out["verdict"] = VerdictKey(record.verdict);
  const std::string reason = ReasonText(record, shared_.texts);
  // The key is written even without a reason, with JSON null as its value.
  out["reason"] = reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(reason);
  if (record.kind == ScanRecord::Kind::kFile) out["bytes"] = record.bytes;
  // Levels are there only after a complete measurement, so `silent` is not written for a file
  // whose samples were not all read.
  if (!parts.levels.is_null()) {
    out["levels"] = parts.levels;
    out["silent"] = record.silent;
  }
  if (shared_.settings.timings && record.kind == ScanRecord::Kind::kFile) {
    out["time"] = RoundedSeconds(record.seconds);
  }
  json = JsonLine(out);
  return complete;
}

bool FileScanner::ScanFile(ScanRecord& record, FileJson& json) {
  TextTable& texts = shared_.texts;
  const ScanSettings& settings = shared_.settings;
  // Returns true for bad verdicts as well: true means that the record is complete, and false is
  // kept for a scan that was told to stop.
  const auto set = [&](Verdict verdict, const std::string& reason) {
    record.verdict = verdict;
    record.reason = texts.Add(reason);
    return true;
  };

  HeldFile held;
  std::string problem;
  if (!held.Open(record.path, settings.follow || record.argument, problem)) {
    return set(Verdict::kUnreadable, problem);
  }
  uint8_t head[kHeadBytes] = {};
  const int64_t got = held.ReadStart(head, sizeof head, problem);
  if (got < 0) return set(Verdict::kUnreadable, problem);
  if (!IsAiffHead(head, got)) {
    // The verdict stays as it came in, so a file that neither is AIFF nor claims to be can be
    // passed over without a complaint.
    if (!record.named_aiff) return true;
    return set(Verdict::kNotAiff, NotAiffReason(head, got));
  }
  Stamp before;
  // Taken before the plug-in gets the file; every later call of Changed compares with this stamp.
  held.StampNow(before);
  // A file written to between the walk and its turn changed while it was
  // scanned, as much as one written to while it is read. (The walk's size
  // is 0 where it could not tell; an AIFF file, as this one is, is never
  // empty.)
  if (record.bytes != 0 && record.bytes != before.size) {
    const std::string reason = "it changed while it was scanned (from " +
                               std::to_string(record.bytes) + " to " + std::to_string(before.size) +
                               " bytes)";
    record.bytes = before.size;
    return set(Verdict::kUnreadable, reason);
  }
  record.bytes = before.size;

  // The plug-in may open the file by the held descriptor's /proc name, so `held` must outlive
  // `file`. It does, being declared first and therefore destroyed last.
  InputFile file(shared_.plugin, record.path, held.open_path());
  const FileDescription description = DescribeFile(file, settings.multiple_sequences);
  const bool described = description.described();
  const StreamDescription* first = described ? &description.streams.front() : nullptr;
  record.format_text =
      texts.Add(FormatLabel(description.facts, described, first ? first->format : 0));
  // Like `set`, but first stores the description for the JSON line, to which Scan then adds the
  // verdict and the reason. It serves the returns made once DescribeFile has run.
  const auto with_json = [&](Verdict verdict, const std::string& reason) {
    if (settings.json) {
      json.info = DescriptionJson(record.path, file, description, settings.multiple_sequences);
    }
    return set(verdict, reason);
  };

  if (!description.opened) {
    // The host's own checks failing means the system could not read it.
    if (file.failed_stage() == InputFile::Stage::kOpen && file.failed_result() == kResultNoError) {
      return with_json(Verdict::kUnreadable, file.reason());
    }
    record.has_result = true;
    record.result = file.failed_result();
    return with_json(Verdict::kRefused, file.reason());
  }
  if (description.endless_streams) {
    return with_json(Verdict::kRefused,
                     "the plug-in describes more than " + std::to_string(kMaxStreams) + " streams");
  }
  const std::vector<StreamDescription>& streams = description.streams;
  // Several streams count as one channel each, so three streams make a file of 3 channels. A
  // single stream with kResultNoError brings its own count, so one stream of 6 channels makes 6.
  const bool mono_streams = streams.size() > 1 || streams.front().result != kResultNoError;
  record.channels = mono_streams ? static_cast<uint32_t>(streams.size()) : first->channels;
  record.format = first->format;
  record.rate = first->rate;
  record.frames = first->frames;
  record.present = description.present;
  if (file.undecodable()) return with_json(Verdict::kRefused, file.UndecodableText());
  if (description.present < 0) return with_json(Verdict::kRefused, file.FrameTooLargeText());
  // Zero channels must not get past this point: the request size below is found by dividing by the
  // channel count.
  if (record.channels == 0 || record.frames < 0) {
    return with_json(Verdict::kRefused, "it is described with " + std::to_string(record.channels) +
                                            " channels and " + std::to_string(record.frames) +
                                            " frames");
  }

  // 900 frames present of 1000 described give kTruncated. The import below covers only the 900,
  // and the verdict holds if nothing fails on the way.
  const Verdict whole = record.present < record.frames ? Verdict::kTruncated : Verdict::kImports;
  if (settings.headers_only) return with_json(whole, "");

  // Every frame of every stream, each stream's channels measured and drawn
  // as the file's channels from `base` on.
  const uint32_t stream_channels = mono_streams ? 1 : record.channels;
  // More channels mean fewer frames a request, so that the buffers stay near kPassBufferFloats in
  // all. The lower bound of 1 keeps `at` moving even when the quotient is 0.
  const uint32_t request = std::clamp(kPassBufferFloats / stream_channels, 1u, kPassRequest);
  ChannelBuffers buffers(stream_channels, request, 0);
  const float full_scale = PositiveFullScale(static_cast<int32_t>(record.format));
  LevelStats stats(record.channels, full_scale);
  const bool draw = settings.pictures && shared_.spool != nullptr && record.present > 0 &&
                    record.channels <= static_cast<uint32_t>(kPictureMaxChannels);
  std::optional<WaveformColumns> columns;
  if (draw) columns.emplace(record.channels, record.present, kPictureWidth, full_scale);
  const uint64_t frame_bytes = file.FrameBytes();
  FileSession& session = file.session();
  // Three mono streams run with `base` 0, 1 and 2; one stream of 6 channels runs once, with `base`
  // 0.
  for (uint32_t base = 0; base < record.channels; base += stream_channels) {
    // Import takes no stream number, so each mono stream is described again just before its frames
    // are read. A result unlike the first one ends the scan, as the figures would no longer belong
    // to what was described.
    if (mono_streams && file.Describe(static_cast<int32_t>(base)) != streams[base].result) {
      return with_json(Verdict::kRefused,
                       "stream " + std::to_string(base) + " is not described again as it was");
    }
    // `requests` starts again for each stream, and the look comes before the 64th, 128th and later
    // requests; with 4096 frames a request, the first look comes after 258048 frames.
    for (int64_t at = 0, requests = 0; at < record.present; ++requests) {
      // Asked before every request, so a stop waits for one import at most. The record is left
      // without a verdict.
      if (shared_.stop.load(std::memory_order_relaxed)) return false;
      // A file written to while it is read is told at once, not only at the
      // end of a long import.
      if (requests % kRequestsPerLook == kRequestsPerLook - 1) {
        if (const std::string changed = Changed(held, before); !changed.empty()) {
          return with_json(Verdict::kUnreadable, changed);
        }
      }
      // The last request is cut to what remains: 10000 frames in requests of 4096 go as 4096, 4096
      // and 1808.
      const auto frames = static_cast<uint32_t>(std::min<int64_t>(request, record.present - at));
      const int32_t result = session.Import(at, frames, buffers);
      if (result != kResultNoError) {
        // A file cut short while it is read can make the import fail, so a change is looked for
        // first and given as the reason in place of the plug-in's result.
        if (const std::string changed = Changed(held, before); !changed.empty()) {
          return with_json(Verdict::kUnreadable, changed);
        }
        record.has_result = true;
        record.result = result;
        // The range includes both ends: 4096 frames at 4096 are reported as 4096 to 8191.
        return with_json(Verdict::kUnreadable, "the import of frames " + std::to_string(at) +
                                                   " to " + std::to_string(at + frames - 1) +
                                                   " failed (selector 25)");
      }
      for (uint32_t c = 0; c < stream_channels; ++c) {
        stats.Add(base + c, buffers.pointers()[c], frames);
        if (columns) columns->Add(base + c, at, buffers.pointers()[c], frames);
      }
      shared_.bytes_imported.fetch_add(frames * frame_bytes, std::memory_order_relaxed);
      at += frames;
    }
  }
  // Catches a change made after the last look in the loop, before any figure goes into the record.
  if (const std::string changed = Changed(held, before); !changed.empty()) {
    return with_json(Verdict::kUnreadable, changed);
  }

  const LevelFigures overall = stats.Overall();
  record.measured = true;
  record.peak_db = overall.peak_db;
  record.clipped = overall.clip_count;
  // A peak of 0 is not enough: a file without frames, or with NaN or infinite samples, is not
  // called silent.
  record.silent =
      record.present > 0 && overall.peak == 0.0 && overall.nan_count == 0 && overall.inf_count == 0;
  if (settings.json) {
    json.info = DescriptionJson(record.path, file, description, settings.multiple_sequences);
    json.levels["overall"] = FiguresJson(overall);
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (uint32_t c = 0; c < record.channels; ++c)
      channels.push_back(FiguresJson(stats.Channel(c)));
    json.levels["per_channel"] = channels;
  }
  if (columns) {
    // One or two channels get lanes of 24, more get the smallest lane height; a stereo picture is
    // thus the caption's height plus 48.
    const int lane = record.channels <= 2 ? 24 : WaveformLayout::kMinLaneHeight;
    const WaveformLayout layout{
        kPictureWidth, WaveformLayout::kCaptionHeight + lane * static_cast<int>(record.channels),
        static_cast<int>(record.channels)};
    const std::vector<uint8_t> png =
        EncodePng(RenderWaveform(*columns, layout, PictureCaption(record)));
    // A picture that cannot be encoded or stored leaves the verdict and the figures as they are.
    // Its size fields are set only once the spool has taken the bytes.
    if (!png.empty() && shared_.spool->Append(png, record.picture_offset)) {
      record.picture_bytes = static_cast<uint32_t>(png.size());
      record.picture_width = static_cast<uint16_t>(layout.width);
      record.picture_height = static_cast<uint16_t>(layout.height);
    }
  }
  return set(whole, "");
}

}  // namespace importhost
