#include "aiff/trim_plan.h"

#include <algorithm>
#include <iterator>

#include "aiff/byte_order.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/sound_chunk.h"
#include "common/results.h"
#include "host/host_file.h"

namespace aiff {

void MakeSoundHead(uint64_t data_length, uint8_t (&head)[16]) {
  std::fill(std::begin(head), std::end(head), uint8_t{0});
  StoreBig32(head, kSoundDataId);
  StoreBig32(head + 4, static_cast<uint32_t>(data_length + 8));
}

namespace {

constexpr uint32_t kMaxFrameBytes = 65535;
// An AIFF-C compression name is a Pascal string of at most 255 characters, so
// a real COMM chunk is far below this.
constexpr uint32_t kMaxCommonChunkSize = 1024;

// Whether the copy's COMM chunk, followed as it is in the copy by its pad byte
// and the SSND head, reads back with the source's compression type. In an
// AIFF-C chunk of 19 to 21 bytes the compression type runs on past the chunk:
// in the source into whatever follows it there, in the copy into other bytes.
bool CopyReadsBackAlike(const TrimPlan& plan, const CommonChunk& source_common) {
  uint8_t sound_head[16];
  MakeSoundHead(plan.data_length, sound_head);
  CommonChunkBuffer copy;
  const std::size_t from_common = std::min(plan.common.size(), copy.bytes.size());
  std::copy_n(plan.common.begin(), from_common, copy.bytes.begin());
  std::copy_n(sound_head, copy.bytes.size() - from_common, copy.bytes.begin() + from_common);
  return DecodeCommonChunk(copy, source_common.form_type).compression == source_common.compression;
}

}  // namespace

int32_t PlanTrim(host::HostFile& source, uint32_t start, uint32_t count, TrimPlan& plan) {
  const host::ReadResult header =
      host::ReadAt(source, 0, plan.form_header, sizeof plan.form_header);
  if (header.status < 0 || header.bytes < sizeof plan.form_header) return ResultHeaderReadFailed;
  const uint32_t form_type = LoadBig32(plan.form_header + 8);

  SoundChunk sound;
  const int32_t data_offset = FindSoundDataOffset(source, &sound);
  if (data_offset < 0) return ResultHeaderReadFailed;

  CommonChunkBuffer buffer;
  CommonChunk common;
  int32_t common_offset = 0;
  if (FindCommonChunk(source, form_type, buffer, common, &common_offset) != 0) {
    return ResultHeaderReadFailed;
  }
  if (common.chunk_size > kMaxCommonChunkSize) return ResultHeaderReadFailed;
  // Only frames of a fixed width can be cut at frame boundaries by size: a
  // width guessed from the sample size of a compressed format would cut them
  // in the wrong places. A copy that get-info would refuse (a rate of 0) is
  // not written either.
  if (!common.describable()) return ResultHeaderReadFailed;
  if (common.frame_bytes() > kMaxFrameBytes) return ResultHeaderReadFailed;
  // Without an SSND chunk only a file of no frames is described, and only a
  // copy of no frames, which reads no sample byte, can be made of it.
  if (data_offset == 0 && common.frames != 0) return ResultHeaderReadFailed;
  plan.frame_bytes = static_cast<uint32_t>(common.frame_bytes());

  // The copy must hold exactly the frames asked for, so a range past the
  // source's frames is refused rather than cut short. A copy of no frames
  // reads none, wherever it starts.
  if (count != 0 && uint64_t{start} + count > common.frames) return ResultWriteFailed;

  // The whole COMM chunk, also when it is longer than the buffer (AIFF-C with
  // a compression name), and a pad byte when its size is odd.
  const uint32_t common_length = common.chunk_size + 8;
  plan.common.assign(
      buffer.bytes.begin(),
      buffer.bytes.begin() + std::min<std::size_t>(common_length, buffer.bytes.size()));
  if (common_length > buffer.bytes.size()) {
    plan.common.resize(common_length);
    const host::ReadResult whole =
        host::ReadAt(source, common_offset, plan.common.data(), common_length);
    if (whole.status < 0 || whole.bytes < common_length) return ResultHeaderReadFailed;
  }
  StoreBig32(plan.common.data() + comm::kFrames, count);
  if (common_length % 2 != 0) plan.common.push_back(0);

  plan.data_length = uint64_t{count} * plan.frame_bytes;
  if (!CopyReadsBackAlike(plan, common)) return ResultHeaderReadFailed;
  const uint64_t pad = plan.data_length & 1u;
  const uint64_t form_size = 4 + plan.common.size() + 16 + plan.data_length + pad;
  if (form_size > UINT32_MAX) return ResultWriteFailed;
  plan.form_size = static_cast<uint32_t>(form_size);
  plan.source_position = int64_t{data_offset} + int64_t{start} * plan.frame_bytes;

  // The range must end inside the frames that the sound data holds, where
  // imports stop too (a credible SSND size may end them before COMM's count);
  // the bytes the reads deliver bound it as well.
  if (plan.data_length != 0) {
    const int64_t stored =
        SoundDataFrames(source, sound, data_offset, plan.frame_bytes, common.frames);
    if (stored < 0) return ResultHeaderReadFailed;
    if (uint64_t{start} + count > static_cast<uint64_t>(stored)) return ResultWriteFailed;
  }
  return ResultNoError;
}

}  // namespace aiff
