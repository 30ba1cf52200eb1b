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
// The copy's layout and the checks of its source are in aiff/trim_plan.h; here
// are the records, the files and the copy loop.
#include <algorithm>
#include <memory>
#include <new>

#include "aiff/byte_order.h"
#include "aiff/trim_plan.h"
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
// ResultOutOfMemory (no copy buffer; or, through the entry point, no memory
// for the paths, the file objects or the COMM chunk: the destination is then
// untouched, or as far as it was written).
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
  if (destination->ReplaceForWriting(destination_path) < 0) return ResultWriteFailed;

  const int32_t result =
      WriteTrimmedCopy(*source, *destination, host::Load<uint32_t>(trim_record, kTrimStartOffset),
                       host::Load<uint32_t>(trim_record, kTrimCountOffset));
  destination->Close();
  source->Close();
  return result;
}

}  // namespace aiff
