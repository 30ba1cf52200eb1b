#include "aiff/chunk_walk.h"

#include <cstring>

#include "aiff/byte_order.h"
#include "host/host_file.h"

namespace aiff {

int32_t FindChunk(host::HostFile& file, uint32_t chunk_id, uint8_t* buffer, uint32_t read_size,
                  uint32_t short_minimum) {
  uint32_t offset = kFirstChunkOffset;
  for (;;) {
    const host::ReadResult read = host::ReadAt(file, offset, buffer, read_size);
    if (read.status < 0) return read.status;
    const uint32_t size = read.bytes >= 8 ? LoadBig32(buffer + 4) : 0;
    if (read.bytes < read_size) {
      // The end of the file. A chunk that still arrived whole is found.
      std::memset(buffer + read.bytes, 0, read_size - read.bytes);
      const bool whole =
          read.bytes >= 8 && read.bytes >= short_minimum && uint64_t{8} + size <= read.bytes;
      if (whole && LoadBig32(buffer) == chunk_id) return static_cast<int32_t>(offset);
      return 0;
    }
    if (LoadBig32(buffer) == chunk_id) return static_cast<int32_t>(offset);
    // Offsets are 32-bit: a size that would carry the next chunk past 4 GiB,
    // back onto this one or an earlier one, ends the walk.
    const uint64_t next = uint64_t{offset} + 8 + size + (size & 1u);
    if (next > UINT32_MAX) return 0;
    offset = static_cast<uint32_t>(next);
  }
}

uint32_t ReadFormType(host::HostFile& file) {
  uint8_t header[12];
  const host::ReadResult read = host::ReadAt(file, 0, header, sizeof header);
  if (read.status < 0 || read.bytes < sizeof header) return 0;
  return LoadBig32(header + 8);
}

}  // namespace aiff
