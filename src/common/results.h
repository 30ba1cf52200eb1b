// The result codes of xImportEntry. Every layer of the plug-in reports in
// these, so this header depends on nothing of the plug-in.
#pragma once

#include <cstdint>

namespace aiff {

// Result codes. Every value crosses the ABI as int32_t.
enum Result : int32_t {
  ResultNoError = 0,                  // success
  ResultInvalidRequest = 1,           // no context or handler, or a start past the end
  ResultBadFile = 2,                  // the file cannot be opened or has no usable header
  ResultUnsupportedSelector = 3,      // a selector the plug-in does not handle
  ResultOutOfMemory = 4,              // an allocation failed
  ResultMoreStreams = 18,             // one mono stream described; more follow
  ResultLastStream = 19,              // the last mono stream described
  ResultCannotTrim = 20,              // no open file to trim
  ResultWriteFailed = 22,             // writing the copy, or reading its frames, failed
  ResultHeaderReadFailed = 29,        // the source's header cannot be read
  ResultUnsupportedCompression = 30,  // an AIFF-C compression other than NONE and fl32
  ResultSourceOpenFailed = 31,        // the trim's source cannot be opened
  ResultNoFramesRead = 38,            // a block read delivered no frames
  ResultStartupDone = 400,            // the startup selector's fixed answer
  ResultQuery28 = 100,                // selector 28's fixed answer
  ResultQuery36 = 101,                // selector 36's fixed answer
  ResultNoMoreFileTypes = 301,        // a file-type index other than 0
};

}  // namespace aiff
