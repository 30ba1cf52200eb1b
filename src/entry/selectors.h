// The selector numbers of xImportEntry, which only the entry point reads.
#pragma once

#include <cstdint>

namespace aiff {

enum Selector : uint32_t {
  SelectorStartup = 0,
  SelectorCloseFile = 8,
  SelectorDisposeFile = 9,
  SelectorDescribeFileType = 14,
  SelectorImportAudio = 25,
  SelectorQuery28 = 28,  // answered with 100; the meaning is the host's
  SelectorResetAudioPosition = 29,
  SelectorImportAudioSequential = 30,
  SelectorQuery36 = 36,  // answered with 101; the meaning is the host's
  SelectorGetInfo = 37,
  SelectorOpenFile = 39,
  SelectorQueryTrim = 43,
  SelectorTrimFile = 44,
};

}  // namespace aiff
