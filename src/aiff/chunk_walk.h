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

#include <array>
#include <cstdint>

namespace aiff {
namespace host {
class HostFile;
}

// The first 32 bytes of the COMM chunk, header included:
//   0..3   "COMM"              4..7   chunk size (18 in AIFF)
//   8..9   channels (s16)      10..13 sample frames (u32)
//   14..15 sample size (s16)   16..25 sample rate, 80-bit extended
//   26..29 compression type (AIFF-C; zero when the chunk has 18 bytes)
//   30..31 start of the AIFF-C compression name (not read)
struct CommonChunkBuffer {
  std::array<uint8_t, 32> bytes{};
};

namespace comm {
constexpr std::size_t kSize = 4;
constexpr std::size_t kChannels = 8;
constexpr std::size_t kFrames = 10;
constexpr std::size_t kSampleSize = 14;
constexpr std::size_t kRate = 16;
constexpr std::size_t kCompression = 26;
constexpr uint32_t kAiffChunkSize = 18;
}  // namespace comm

constexpr uint32_t kFirstChunkOffset = 12;

// Finds the first chunk with `chunk_id` from byte 12 on and leaves its first
// `read_size` bytes (header included, read_size >= 8) in `buffer`. A chunk
// whose remaining bytes are fewer than `read_size` is found only when the
// whole chunk arrived (a short COMM that ends the file) and at least
// `short_minimum` bytes came; bytes that did not arrive are zero in the
// buffer.
int32_t FindChunk(host::HostFile& file, uint32_t chunk_id, uint8_t* buffer, uint32_t read_size,
                  uint32_t short_minimum = 8);

// FindChunk for "COMM" into `buffer`. 0 when found, 1 when the file has no
// COMM chunk, negative when the walk failed. A COMM chunk of 18 bytes reads as
// having no compression type. When found, `chunk_offset` (if given) receives
// the chunk's file offset.
int32_t ReadCommonChunk(host::HostFile& file, CommonChunkBuffer& buffer,
                        int32_t* chunk_offset = nullptr);
constexpr int32_t kCommonChunkMissing = 1;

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

// The form type of the FORM header, or 0 when fewer than 12 bytes arrived.
uint32_t ReadFormType(host::HostFile& file);

}  // namespace aiff
