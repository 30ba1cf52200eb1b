// Decoding the common header of an AIFF or AIFF-C file into an AudioHandler.
#pragma once

#include <cstdint>

#include "aiff/common_chunk.h"

namespace aiff {

class AudioHandler;

// The two values of the audio description that only the header knows. Each is
// marked written at the step where the decoding produces it, so that a failed
// decoding still shows the rate (and the format, when it got that far).
struct HeaderOutputs {
  float rate = 0.0f;
  bool rate_written = false;
  uint32_t format = 0;
  bool format_written = false;
};

// Reads the form type, the COMM chunk and the SSND position of `file` into the
// new `handler`. Accepts AIFF, and AIFF-C with no compression type, "NONE" or
// "fl32". Returns ResultNoError, ResultBadFile or ResultUnsupportedCompression;
// on success the handler is ready for block reads.
int32_t DecodeAiffHeader(host::HostFile& file, AudioHandler& handler, HeaderOutputs& outputs,
                         CommonChunkBuffer& buffer);

}  // namespace aiff
