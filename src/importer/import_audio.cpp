// Selectors 25 (import), 30 (sequential import) and 29 (reset the sequential
// position).
//
// AudioImportRecord (param2), packed:
//   0   i64      position: first frame wanted; negative continues where the
//                last import ended. Selector 30 writes the saved position here.
//   8   u32      frame count wanted
//   12  pointer  array of one float pointer per output channel
//   20  pointer  the file's AiffFileContext
#include <algorithm>

#include "audio/sample_store.h"
#include "common/results.h"
#include "host/record_access.h"
#include "importer/file_context.h"
#include "importer/import_audio.h"

namespace aiff {
namespace {

constexpr std::size_t kPositionOffset = 0;
constexpr std::size_t kFrameCountOffset = 8;
constexpr std::size_t kBuffersOffset = 12;
constexpr std::size_t kContextOffset = 20;

AiffFileContext* ContextOf(const void* import_record) {
  if (import_record == nullptr) return nullptr;
  return static_cast<AiffFileContext*>(host::LoadPointer(import_record, kContextOffset));
}

// Serves one request from the record's position. See ImportAudioRequest.
int32_t ImportAudio(void* import_record) {
  AiffFileContext* context = ContextOf(import_record);
  if (context == nullptr || context->audio_handler == nullptr) return ResultInvalidRequest;
  AudioHandler& handler = *context->audio_handler;
  // A handler whose header decoding did not finish has no block geometry.
  if (!handler.ready()) return ResultInvalidRequest;

  int64_t position = host::Load<int64_t>(import_record, kPositionOffset);
  if (position < 0) {
    // Before any import has succeeded there is nowhere to continue from: the
    // first frame is the only place that names sample data.
    position = std::max<int64_t>(handler.current_position(), 0);
  }
  const int64_t frame_count = handler.frame_count();
  if (position > frame_count) return ResultInvalidRequest;

  const uint32_t wanted = host::Load<uint32_t>(import_record, kFrameCountOffset);
  const void* buffers = host::LoadPointer(import_record, kBuffersOffset);
  if (buffers == nullptr && wanted != 0 && handler.output_channel_count() != 0) {
    return ResultInvalidRequest;
  }
  uint32_t remaining = wanted;
  bool clamped = false;
  if (position + wanted >= frame_count) {
    remaining = static_cast<uint32_t>(frame_count - position);
    clamped = true;
  }

  // A request that runs on from the block held, or that starts at the first
  // frame, reads whole blocks: the next request will most likely want the
  // frames that follow. One that jumped elsewhere reads only the frames it
  // needs, in all of its fills, so that random access reads little more than
  // it delivers; the request after it, if it runs on, reads whole blocks
  // again.
  const bool jumped = position != 0 && !handler.RunsOnFrom(position);
  uint32_t delivered = 0;
  while (remaining != 0) {
    handler.DeliverFrames(buffers, position, remaining, delivered);
    if (remaining == 0) break;
    const int32_t result = jumped ? handler.FillBlock(position, context, remaining)
                                  : handler.FillBlock(position, context);
    if (result != ResultNoError) return result;
  }

  if (clamped && delivered < wanted) {
    for (uint32_t o = 0; o < handler.output_channel_count(); ++o) {
      auto* buffer =
          static_cast<float*>(host::LoadPointer(buffers, std::size_t{o} * sizeof(void*)));
      StoreSilence(buffer + delivered, wanted - delivered);
    }
  }
  handler.set_current_position(position);
  return ResultNoError;
}

}  // namespace

int32_t ReadContextFrames(void* context, AudioHandler* handler, int64_t start_frame,
                          uint32_t frame_count, uint8_t* destination, uint32_t* frames_read) {
  *frames_read = 0;
  auto* file_context = static_cast<AiffFileContext*>(context);
  if (file_context == nullptr || file_context->file == nullptr || handler == nullptr) return -1;
  return ReadRawFrames(*file_context->file, *handler, start_frame, frame_count, destination,
                       frames_read);
}

int32_t ReadRawFrames(host::HostFile& file, const AudioHandler& handler, int64_t start_frame,
                      uint32_t frame_count, uint8_t* destination, uint32_t* frames_read) {
  *frames_read = 0;
  const uint32_t frame_bytes = handler.bytes_per_sample() * handler.file_channel_count();
  const int64_t position =
      int64_t{static_cast<int32_t>(frame_bytes)} * start_frame + int64_t{handler.data_offset()};
  const host::ReadResult read =
      host::ReadAt(file, position, destination, frame_bytes * frame_count);
  if (read.status < 0) return read.status;
  *frames_read = frame_bytes == 0 ? 0 : read.bytes / frame_bytes;
  return 0;
}

// Selector 25: delivers `frame count` frames from the record's position into
// the channel buffers, with silence for the part past the end of the file.
// ResultInvalidRequest when there is no described file or the start lies past
// the end (nothing written); a failed block read returns its result
// (ResultNoFramesRead, -1 for a failed seek, or the read's negative status),
// leaving the frames delivered before it and the current position unchanged.
int32_t ImportAudioRequest(void* import_record) { return ImportAudio(import_record); }

// Selector 30: imports from the context's saved position, which it writes into
// the record first, and saves the position reached, also after a failure.
int32_t ImportAudioSequential(void* import_record) {
  AiffFileContext* context = ContextOf(import_record);
  if (context == nullptr) return ResultInvalidRequest;
  host::Store<int64_t>(import_record, kPositionOffset, context->saved_position);
  const int32_t result = ImportAudio(import_record);
  if (context->audio_handler != nullptr) {
    // Before any import the handler's position is -1. Saved, it would make
    // the next selector 30 write -1 into the record, and a negative position
    // continues from wherever the last import of either kind ended, a
    // selector-25 request included; so the saved position is kept.
    const int64_t reached = context->audio_handler->current_position();
    if (reached >= 0) context->saved_position = reached;
  }
  return result;
}

// Selector 29: the next sequential import starts at frame 0.
int32_t ResetAudioPosition(void* import_record) {
  AiffFileContext* context = ContextOf(import_record);
  if (context == nullptr) return ResultInvalidRequest;
  context->saved_position = 0;
  return ResultNoError;
}

}  // namespace aiff
