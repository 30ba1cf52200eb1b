// The AIFF layout of a trimmed copy: what the copy's heads hold and where its
// frames come from in the source, worked out from the source's header before
// anything is written.
//
// The copy, big-endian:
//   0    "FORM", FORM size, form type (the source's 12-byte header; the size
//        counts every byte after byte 7, the pad byte included)
//   12   the source's whole COMM chunk with the new frame count, and a pad
//        byte when its size is odd
//   then "SSND", data length + 8, offset 0, block size 0
//   then the frames byte for byte, and a pad byte 0 after data of odd length
#pragma once

#include <cstdint>
#include <vector>

namespace aiff {
namespace host {
class HostFile;
}

// What the trim learns of its source before it writes anything.
struct TrimPlan {
  uint8_t form_header[12];
  std::vector<uint8_t> common;  // the copy's whole COMM chunk, pad byte included
  uint32_t frame_bytes = 0;
  int64_t source_position = 0;  // the source byte of the range's first frame
  uint64_t data_length = 0;
  uint32_t form_size = 0;
};

// The copy's SSND head: "SSND", data length + 8, offset 0, block size 0.
void MakeSoundHead(uint64_t data_length, uint8_t (&head)[16]);

// Reads and checks the source's header for a copy of `count` frames from
// `start`. ResultHeaderReadFailed when the header cannot be read (any of its
// reads fails or comes up short) or cannot be copied; ResultWriteFailed for a
// range the source does not hold or a copy too large for 32-bit chunk sizes.
int32_t PlanTrim(host::HostFile& source, uint32_t start, uint32_t count, TrimPlan& plan);

}  // namespace aiff
