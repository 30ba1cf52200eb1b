// Walking the chunks of an AIFF or AIFF-C file.
//
// Layout (big-endian): a 12-byte FORM header ("FORM", size, form type), then
// chunks from byte 12 on, each an 8-byte header (ID, data size) followed by
// the data and one pad byte when the size is odd.
//
// Lookup results are signed 32-bit: a positive file offset when found, 0 when
// the walk ended without a match, negative when a seek or read failed (or, for
// a chunk at 2 GiB or later, its offset read as signed).
#pragma once

#include <cstdint>

#include "common/four_cc.h"

namespace aiff {
namespace host {
class HostFile;
}

// The form types of the FORM header's bytes 8..11 that are read.
constexpr uint32_t kFormTypeAiff = FourCC("AIFF");
constexpr uint32_t kFormTypeAifc = FourCC("AIFC");

constexpr uint32_t kFirstChunkOffset = 12;

// Finds the first chunk with `chunk_id` from byte 12 on and leaves its first
// `read_size` bytes (header included, read_size >= 8) in `buffer`. A chunk
// whose remaining bytes are fewer than `read_size` is found only when the
// whole chunk arrived (a short COMM that ends the file) and at least
// `short_minimum` bytes came; bytes that did not arrive are zero in the
// buffer.
int32_t FindChunk(host::HostFile& file, uint32_t chunk_id, uint8_t* buffer, uint32_t read_size,
                  uint32_t short_minimum = 8);

// The form type of the FORM header, or 0 when fewer than 12 bytes arrived.
uint32_t ReadFormType(host::HostFile& file);

}  // namespace aiff
