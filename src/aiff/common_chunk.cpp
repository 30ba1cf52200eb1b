/*
 * Fetches the first 32 bytes of the COMM chunk, then decodes them according to the form type.
 * Decoding works on the buffer alone, so the buffer must be filled first; FindCommonChunk keeps
 * that order and turns away chunks under 18 bytes in between.
 */
#include "aiff/common_chunk.h"

#include <cstring>

#include "aiff/byte_order.h"
#include "aiff/chunk_walk.h"
#include "aiff/extended.h"
#include "host/host_file.h"

namespace aiff {

int32_t ReadCommonChunk(host::HostFile& file, CommonChunkBuffer& buffer, int32_t* chunk_offset) {
  const int32_t result =
      FindChunk(file, kCommonId, buffer.bytes.data(), static_cast<uint32_t>(buffer.bytes.size()));
  if (result < 0) return result;
  // FindChunk's 0 means no match, but here 0 means success, so it is remapped.
  if (result == 0) return kCommonChunkMissing;
  if (chunk_offset != nullptr) *chunk_offset = result;
  // With 18 data bytes the chunk ends at byte 26, so bytes 26..29 would hold whatever follows it.
  if (LoadBig32(buffer.bytes.data() + comm::kSize) == comm::kAiffChunkSize) {
    std::memset(buffer.bytes.data() + comm::kCompression, 0, 4);
  }
  return 0;
}

CommonChunk DecodeCommonChunk(const CommonChunkBuffer& buffer, uint32_t form_type) {
  const uint8_t* comm = buffer.bytes.data();
  CommonChunk common;
  common.form_type = form_type;
  common.chunk_size = LoadBig32(comm + comm::kSize);
  common.channels = static_cast<int16_t>(LoadBig16(comm + comm::kChannels));
  common.frames = LoadBig32(comm + comm::kFrames);
  common.sample_size = static_cast<int16_t>(LoadBig16(comm + comm::kSampleSize));
  common.rate = ConvertExtended(comm + comm::kRate);
  // Rounds up to whole bytes: 12 bits give 19 / 8 = 2. Without the guard, -8 would wrap to a huge
  // unsigned width.
  if (common.sample_size > 0) {
    common.bytes_per_sample = static_cast<uint32_t>(common.sample_size + 7) / 8;
  }
  if (form_type == kFormTypeAiff) return common;
  if (form_type != kFormTypeAifc) {
    common.coding = SampleCoding::kUnknownForm;
    return common;
  }
  if (common.chunk_size != comm::kAiffChunkSize) {
    common.compression = LoadBig32(comm + comm::kCompression);
  }
  if (common.compression == 0 || common.compression == kCompressionNone) return common;
  if (common.compression == kCompressionFloat32) {
    common.coding = SampleCoding::kFloat32;
    common.bytes_per_sample = 4;
    return common;
  }
  // bytes_per_sample still follows the sample size here, so check coding before using it as a
  // width.
  common.coding = SampleCoding::kCompressed;
  return common;
}

int32_t FindCommonChunk(host::HostFile& file, uint32_t form_type, CommonChunkBuffer& buffer,
                        CommonChunk& common, int32_t* chunk_offset) {
  const int32_t found = ReadCommonChunk(file, buffer, chunk_offset);
  if (found != 0) return found;
  // A chunk too short to hold its fields leaves nothing to decode.
  if (LoadBig32(buffer.bytes.data() + comm::kSize) < comm::kAiffChunkSize) {
    // buffer and chunk_offset are already written at this point; common is not.
    return kCommonChunkMissing;
  }
  common = DecodeCommonChunk(buffer, form_type);
  return 0;
}

}  // namespace aiff
