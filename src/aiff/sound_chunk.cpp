#include "aiff/sound_chunk.h"

#include "aiff/byte_order.h"
#include "aiff/chunk_walk.h"
#include "host/host_file.h"

namespace aiff {

int32_t FindSoundDataOffset(host::HostFile& file, SoundChunk* chunk) {
  uint8_t head[16];
  // The offset and block size fields must have arrived: a short SSND chunk
  // that ends the file without them locates no samples. (A size field below
  // 8 with the fields there is read as it stands: some writers never fill it
  // in.)
  const int32_t result = FindChunk(file, kSoundDataId, head, sizeof head, sizeof head);
  if (result <= 0) return result;
  if (chunk != nullptr) *chunk = {static_cast<uint32_t>(result), LoadBig32(head + 4)};
  // An offset field that would carry the first sample byte past 2 GiB (or wrap
  // it back before the SSND head) names no sample data: a failed lookup.
  const uint64_t data = uint64_t{static_cast<uint32_t>(result)} + 16 + LoadBig32(head + 8);
  if (data > INT32_MAX) return -1;
  return static_cast<int32_t>(data);
}

namespace {

// 1 when the file holds a byte at `position`, 0 when it ends before it,
// negative when the read failed.
int32_t HoldsByteAt(host::HostFile& file, int64_t position) {
  uint8_t byte = 0;
  const host::ReadResult read = host::ReadAt(file, position, &byte, sizeof byte);
  if (read.status < 0) return read.status;
  return read.bytes == sizeof byte ? 1 : 0;
}

}  // namespace

int32_t SoundChunkSizeCredible(host::HostFile& file, const SoundChunk& chunk,
                               uint64_t promised_end) {
  if (chunk.size < 8) return 0;
  // The size counts from the end of the chunk's 8-byte header, and no 32-bit
  // size reaches 4 GiB past it. Where COMM promises more, the size may have
  // wrapped, but only if the file holds those 4 GiB: a shorter file's size
  // was written as it stands.
  const int64_t data_start = int64_t{chunk.offset} + 8;
  constexpr int64_t kFourGiB = int64_t{1} << 32;
  if (promised_end - static_cast<uint64_t>(data_start) >= static_cast<uint64_t>(kFourGiB)) {
    const int32_t reaches = HoldsByteAt(file, data_start + kFourGiB - 1);
    if (reaches != 0) return reaches < 0 ? reaches : 0;
  }
  // The chunk's last byte must be in the file.
  return HoldsByteAt(file, data_start + chunk.size - 1);
}

int64_t SoundDataFrames(host::HostFile& file, const SoundChunk& chunk, int32_t data_offset,
                        uint64_t frame_bytes, uint32_t frames) {
  const uint64_t first = static_cast<uint32_t>(data_offset);
  const uint64_t promised_end = first + uint64_t{frames} * frame_bytes;
  if (promised_end <= chunk.end()) return frames;
  const int32_t credible = SoundChunkSizeCredible(file, chunk, promised_end);
  if (credible < 0) return credible;
  if (credible == 0) return frames;
  // An offset field may put the first frame past the chunk's end.
  if (chunk.end() <= first) return 0;
  return static_cast<int64_t>((chunk.end() - first) / frame_bytes);
}

}  // namespace aiff
