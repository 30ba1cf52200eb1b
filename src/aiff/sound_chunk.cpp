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

int32_t SoundChunkSizeCredible(host::HostFile& file, const SoundChunk& chunk,
                               uint64_t promised_end) {
  if (chunk.size < 8) return 0;
  // The size counts from the end of the chunk's 8-byte header; no 32-bit size
  // reaches 4 GiB past it.
  if (promised_end - (uint64_t{chunk.offset} + 8) > UINT32_MAX) return 0;
  // The chunk's last byte must be in the file.
  uint8_t last = 0;
  const host::ReadResult read =
      host::ReadAt(file, int64_t{chunk.offset} + 8 + chunk.size - 1, &last, sizeof last);
  if (read.status < 0) return read.status;
  return read.bytes == sizeof last ? 1 : 0;
}

}  // namespace aiff
