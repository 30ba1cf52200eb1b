// The walk of `importhost scan`: every entry under the paths it is given,
// listed once, in one fixed order.
//
// - A folder is walked recursively. Entries are listed through the opened
//   folder (openat on POSIX), so that a folder swapped for a symlink while
//   the walk runs is not followed.
// - Symlinks named on the command line are followed; symlinks found in a
//   folder are counted and left alone unless `follow`. With it, each file
//   and folder is listed once, by device and inode, under the first of its
//   names in the order below; a symlink back to a folder that holds it, or a
//   chain of symlinks that never ends, is reported as a loop and not walked.
// - FIFOs, sockets and devices are never opened: one with an AIFF name (or
//   named on the command line) is reported as not AIFF, the others counted.
// - A folder or entry that cannot be read is reported with the system's
//   reason, and the walk goes on.
//
// The records come out sorted byte-wise by path, with '/' between names on
// every system (so that Windows and POSIX list a tree alike), a folder's
// entries right after the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan_record.h"

namespace importhost {

struct WalkCounts {
  uint64_t special = 0;   // FIFOs, sockets and devices without an AIFF name
  uint64_t symlinks = 0;  // not followed
  uint64_t repeated = 0;  // with `follow`: names of a file or folder listed already
};

// Whether `name` ends in .aif, .aiff or .aifc, in any case.
bool HasAiffName(const std::string& name);

// Lists the entries under `paths` into `records` (kFile records for the
// workers; the others with their verdict and reason, kept in `texts`).
// `keep_going` is called after each folder with the number of records so
// far; the walk stops when it returns false.
void Walk(const std::vector<std::string>& paths, bool follow, TextTable& texts,
          std::vector<ScanRecord>& records, WalkCounts& counts,
          const std::function<bool(std::size_t listed)>& keep_going);

}  // namespace importhost
