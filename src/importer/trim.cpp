// Selectors 43 (may the file be trimmed?) and 44 (write a trimmed copy).
//
// TrimQueryRecord (param1 of 43):
//   0   pointer  the file's AiffFileContext, null when there is none
// TrimSourceRecord (param1 of 44):
//   12  pointer  source path: UTF-16 units up to the first 0
// TrimRecord (param2 of 44):
//   0   pointer  must be non-null for the trim to run
//   16  u32      start frame
//   20  u32      frame count
//   32  pointer  destination path: UTF-16 units up to the first 0
//
// The copy: the source's 12-byte FORM header (its size fixed up last), the
// source's COMM chunk with the new frame count, an SSND chunk with offset and
// block size 0 holding the frames byte for byte, a pad byte after odd data.
#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "aiff/byte_order.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "common/results.h"
#include "host/host_file.h"
#include "host/record_access.h"
#include "importer/trim.h"

namespace aiff {
namespace {

constexpr std::size_t kQueryContextOffset = 0;
constexpr std::size_t kSourcePathOffset = 12;
constexpr std::size_t kTrimGateOffset = 0;
constexpr std::size_t kTrimStartOffset = 16;
constexpr std::size_t kTrimCountOffset = 20;
constexpr std::size_t kTrimDestinationOffset = 32;

constexpr uint32_t kFramesPerPiece = 65536;
constexpr uint32_t kMaxBufferBytes = 16u << 20;
constexpr uint32_t kMaxFrameBytes = 65535;
// An AIFF-C compression name is a Pascal string of at most 255 characters, so
// a real COMM chunk is far below this.
constexpr uint32_t kMaxCommonChunkSize = 1024;

// What the trim learns of its source before it writes anything.
struct TrimPlan {
  uint8_t form_header[12];
  std::vector<uint8_t> common;  // the whole COMM chunk, pad byte included
  uint32_t frame_bytes = 0;
  int64_t source_position = 0;
  uint64_t data_length = 0;
  uint32_t form_size = 0;
};

// The SSND head of the copy: "SSND", data length + 8, offset 0, block size 0.
void MakeSoundHead(uint64_t data_length, uint8_t (&head)[16]) {
  std::fill(std::begin(head), std::end(head), uint8_t{0});
  StoreBig32(head, kSoundDataId);
  StoreBig32(head + 4, static_cast<uint32_t>(data_length + 8));
}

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

// Reads and checks the source's header for a copy of `count` frames from
// `start`. ResultHeaderReadFailed when the header cannot be read or cannot be
// copied; ResultWriteFailed for a range the source does not hold or a copy too
// large for 32-bit chunk sizes.
int32_t PlanTrim(host::HostFile& source, uint32_t start, uint32_t count, TrimPlan& plan) {
  const host::ReadResult header =
      host::ReadAt(source, 0, plan.form_header, sizeof plan.form_header);
  if (header.status < 0 || header.bytes < sizeof plan.form_header) return ResultHeaderReadFailed;
  const uint32_t form_type = LoadBig32(plan.form_header + 8);

  SoundChunk sound;
  const int32_t data_offset = FindSoundDataOffset(source, &sound);
  if (data_offset <= 0) return ResultHeaderReadFailed;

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

  // Past the end of the SSND chunk's data the file holds its pad byte or other
  // chunks, not frames, so the range must end inside it; unless the size is one
  // that writers never filled in, which bounds nothing: then COMM's count
  // (above) and the bytes the reads deliver bound the range.
  if (plan.data_length != 0 &&
      static_cast<uint64_t>(plan.source_position) + plan.data_length > sound.end()) {
    const int32_t credible = SoundChunkSizeCredible(source, sound);
    if (credible != 0) return ResultWriteFailed;
  }
  return ResultNoError;
}

// Writes the heads of the copy. ResultWriteFailed when a write fails.
int32_t WriteHeads(host::HostFile& destination, const TrimPlan& plan) {
  if (destination.Write(plan.form_header, sizeof plan.form_header) < 0) return ResultWriteFailed;
  if (destination.Write(plan.common.data(), static_cast<uint32_t>(plan.common.size())) < 0) {
    return ResultWriteFailed;
  }
  uint8_t sound_head[16];
  MakeSoundHead(plan.data_length, sound_head);
  if (destination.Write(sound_head, sizeof sound_head) < 0) return ResultWriteFailed;
  return ResultNoError;
}

// Copies the frames in pieces of at most 65536 frames; returns the bytes
// written in `copied`. Only bytes that a read delivered are written, whole
// frames only; a read that comes up short ends the copy with a failure.
int32_t CopyFrames(host::HostFile& source, host::HostFile& destination, const TrimPlan& plan,
                   uint8_t* buffer, uint32_t buffer_bytes, uint64_t& copied) {
  copied = 0;
  if (source.Seek(plan.source_position) < 0) return ResultWriteFailed;
  uint64_t remaining = plan.data_length;
  while (remaining != 0) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, buffer_bytes));
    uint32_t arrived = 0;
    if (source.Read(buffer, piece, arrived) < 0) return ResultWriteFailed;
    const uint32_t whole = arrived - arrived % plan.frame_bytes;
    if (whole != 0 && destination.Write(buffer, whole) < 0) return ResultWriteFailed;
    copied += whole;
    if (whole != piece) return ResultWriteFailed;
    remaining -= piece;
  }
  return ResultNoError;
}

// Writes the planned FORM size into bytes 4..7 of the copy.
int32_t WriteFormSize(host::HostFile& destination, const TrimPlan& plan) {
  uint8_t form_size[4];
  StoreBig32(form_size, plan.form_size);
  if (destination.Seek(4) < 0 || destination.Write(form_size, sizeof form_size) < 0) {
    return ResultWriteFailed;
  }
  return ResultNoError;
}

int32_t WriteTrimmedCopy(host::HostFile& source, host::HostFile& destination, uint32_t start,
                         uint32_t count) {
  TrimPlan plan;
  const int32_t planned = PlanTrim(source, start, count, plan);
  if (planned != ResultNoError) return planned;
  if (WriteHeads(destination, plan) != ResultNoError) return ResultWriteFailed;
  // A copy of no frames needs no buffer and no seek in the source.
  if (count == 0) return WriteFormSize(destination, plan);

  // A buffer of 65536 frames, or of the whole range when it is shorter.
  // Very wide frames (over 256 bytes) take smaller pieces, so that a header
  // of a few bytes cannot make the host's process set aside gigabytes.
  const uint32_t piece_frames =
      std::clamp<uint32_t>(kMaxBufferBytes / plan.frame_bytes, 1, kFramesPerPiece);
  const uint32_t buffer_frames = std::clamp<uint32_t>(count, 1, piece_frames);
  const uint32_t buffer_bytes = buffer_frames * plan.frame_bytes;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_bytes]);
  if (!buffer) return ResultOutOfMemory;

  uint64_t copied = 0;
  int32_t result = CopyFrames(source, destination, plan, buffer.get(), buffer_bytes, copied);
  // The pad byte belongs to the copy: a copy without it is not the one the
  // FORM size describes.
  if (copied % 2 != 0) {
    const uint8_t pad = 0;
    if (destination.Write(&pad, 1) < 0) result = ResultWriteFailed;
  }
  if (WriteFormSize(destination, plan) != ResultNoError) result = ResultWriteFailed;
  return result;
}

}  // namespace

// ResultCannotTrim without a file context, else ResultNoError.
int32_t QueryTrim(void* query_record) {
  if (query_record == nullptr) return ResultCannotTrim;
  if (host::LoadPointer(query_record, kQueryContextOffset) == nullptr) return ResultCannotTrim;
  return ResultNoError;
}

// Writes a copy of the source's frames [start, start + count) to the
// destination path, replacing any file there. The source is never changed, and
// a failed trim leaves what it wrote. Results: ResultNoError (also, doing
// nothing, when the record's first field is null), ResultSourceOpenFailed (the
// destination untouched), ResultWriteFailed (the destination could not be
// created or written, the range is not in the source, a frame read failed, or
// the paths name the same file), ResultHeaderReadFailed (the source's header
// is unreadable or not one this copy can cut; the destination is left empty),
// ResultOutOfMemory (no copy buffer).
int32_t TrimFile(void* source_record, void* trim_record) {
  if (trim_record == nullptr || host::LoadPointer(trim_record, kTrimGateOffset) == nullptr) {
    return ResultNoError;
  }
  if (source_record == nullptr) return ResultSourceOpenFailed;
  const void* source_path = host::LoadPointer(source_record, kSourcePathOffset);
  const void* destination_path = host::LoadPointer(trim_record, kTrimDestinationOffset);

  auto source = std::make_unique<host::HostFile>();
  if (source->OpenForReading(source_path) < 0) return ResultSourceOpenFailed;
  // Deleting the destination would delete the source itself.
  if (host::SamePathText(source_path, destination_path)) return ResultWriteFailed;

  auto destination = std::make_unique<host::HostFile>();
  host::HostFile::Delete(destination_path);
  if (destination->CreateForWriting(destination_path) < 0) return ResultWriteFailed;

  const int32_t result =
      WriteTrimmedCopy(*source, *destination, host::Load<uint32_t>(trim_record, kTrimStartOffset),
                       host::Load<uint32_t>(trim_record, kTrimCountOffset));
  destination->Close();
  source->Close();
  return result;
}

}  // namespace aiff
