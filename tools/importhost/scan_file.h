// One file of `importhost scan`, as a host takes it in: the file is opened
// once here (never a FIFO, socket or device, and never through a symlink
// that the walk did not follow), its first 12 bytes tell whether it is an
// AIFF file (FORM, a size, AIFF or AIFC), and an AIFF file goes through the
// plug-in by the descriptor's own name (/proc/self/fd/N on Linux), so that
// the plug-in reads the very file that was checked: open (39), get-info (37)
// for every stream, one-frame imports (25) for the frames present, and
// unless headers only, every frame of every stream in 4096-frame requests,
// measured as `stats` measures it and drawn as `waveform` draws it. Close
// (8) and dispose (9) follow, whatever happened.
//
// Each worker thread has its own FileScanner; the plug-in is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "host.h"
#include "scan_record.h"

namespace importhost {

class PictureSpool;

struct ScanSettings {
  bool follow = false;
  bool multiple_sequences = false;
  bool headers_only = false;
  bool json = false;
  bool timings = false;
  bool pictures = false;
};

// What the workers share: the settings, the texts, the report's pictures
// (null without a report), the request to stop and the bytes imported.
struct ScanShared {
  const Plugin& plugin;
  const ScanSettings& settings;
  TextTable& texts;
  PictureSpool* spool;
  const std::atomic<bool>& stop;
  std::atomic<uint64_t>& bytes_imported;
};

// The picture of an imported file: this wide, lanes this high.
constexpr int kPictureWidth = 240;
constexpr int kPictureMaxChannels = 16;

// Whether the file at `path` begins as an AIFF file does (FORM, a size,
// AIFF or AIFC).
bool BeginsAsAiff(const std::string& path);

class FileScanner {
 public:
  explicit FileScanner(const ScanShared& shared) : shared_(shared) {}

  // Scans `record` (a kFile record from the walk) and fills in its verdict
  // and figures; with JSON, `json` gets its line. The walk's other records
  // get only their line. False when the scan was told to stop before the
  // record was complete.
  bool Scan(ScanRecord& record, std::string& json);

 private:
  // A file's JSON object: info's fields, and its levels when it was measured.
  struct FileJson {
    nlohmann::ordered_json info;
    nlohmann::ordered_json levels;
  };

  bool ScanFile(ScanRecord& record, FileJson& json);

  const ScanShared& shared_;
};

}  // namespace importhost
