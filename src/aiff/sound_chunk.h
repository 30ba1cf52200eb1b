// The SSND chunk: where an AIFF file's sample frames begin, and where the
// chunk says they end.
//
// Its 16-byte head (big-endian):
//   0..3   "SSND"             4..7   chunk size, counted from byte 8
//   8..11  offset: bytes between the end of the head and the first frame
//   12..15 block size (not read)
#pragma once

#include <cstdint>

#include "common/four_cc.h"

namespace aiff {
namespace host {
class HostFile;
}

constexpr uint32_t kSoundDataId = FourCC("SSND");

// Where the SSND chunk lies and the size its header gives.
struct SoundChunk {
  uint32_t offset = 0;
  uint32_t size = 0;
  // Just past the chunk's data, as its size field gives it.
  uint64_t end() const { return uint64_t{offset} + 8 + size; }
};

// File offset of the first sample byte: the SSND chunk's offset + 16 + its
// offset field. 0 when there is no SSND chunk; negative on failure. When
// found, `chunk` (if given) receives the chunk's place and size field.
int32_t FindSoundDataOffset(host::HostFile& file, SoundChunk* chunk = nullptr);

// Whether the SSND chunk's size field can be right: at least 8 (its offset and
// block size fields), not reaching past the end of the file, and not one that
// may have wrapped. Some writers never fill it in (0, or all bits set while
// streaming), and a chunk of 4 GiB or more cannot state its size (writers
// leave all bits set or the size wrapped to 32 bits); such a size bounds
// nothing, and the frames are bounded by COMM and the bytes in the file. A
// size may have wrapped only when COMM promises 4 GiB or more past the
// chunk's 8-byte header and the file really holds that much there.
// `promised_end` is the file offset just past the last frame that COMM
// promises (at or past the chunk's 16-byte head). 1 when the size can be
// right, 0 when not, negative when a read that tells failed.
int32_t SoundChunkSizeCredible(host::HostFile& file, const SoundChunk& chunk,
                               uint64_t promised_end);

// How many of the `frames` frames of `frame_bytes` (above 0) that COMM
// promises from the first sample byte `data_offset` (above 0) on lie inside
// the SSND chunk `chunk`: all of them, or fewer when its size is credible and
// ends the chunk before them. What follows the chunk's data is its pad byte
// or other chunks, never frames, so imports and trims read no frame past it,
// as they read none past the end of the file. Reads the file only when COMM
// promises more than the chunk's size holds. Negative when a read that tells
// failed.
int64_t SoundDataFrames(host::HostFile& file, const SoundChunk& chunk, int32_t data_offset,
                        uint64_t frame_bytes, uint32_t frames);

}  // namespace aiff
