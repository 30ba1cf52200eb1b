// Selector 37: describe the audio of an open file.
//
// FileInfoRecord (param2), packed:
//   0    u16      256, written after a successful decoding
//   174  u32      channels the host receives (1 for a mono stream)
//   178  float32  sample rate, written by the decoding
//   182  u32      SampleFormatCode, written by the decoding
//   186  i64      sample frames
//   194  u32      0, written before the decoding
//   198  pointer  the file's AiffFileContext
//   215  i32      stream index asked for, read for mono streams only
//   736  u8       1, written at the start and after a successful decoding
#include "importer/get_info.h"
#include "aiff/header.h"
#include "audio/audio_handler.h"
#include "common/results.h"
#include "host/host_features.h"
#include "host/record_access.h"
#include "importer/file_context.h"
#include "importer/import_audio.h"

namespace aiff {
namespace {

constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kChannelsOffset = 174;
constexpr std::size_t kRateOffset = 178;
constexpr std::size_t kFormatOffset = 182;
constexpr std::size_t kFramesOffset = 186;
constexpr std::size_t kZeroFieldOffset = 194;
constexpr std::size_t kContextOffset = 198;
constexpr std::size_t kStreamIndexOffset = 215;
constexpr std::size_t kMarkerOffset = 736;

constexpr uint16_t kVersionValue = 256;
constexpr uint8_t kMarkerValue = 1;

}  // namespace

// Gives the file a new AudioHandler, decodes the header into it and fills the
// record. With the host's multiple-sequences feature on, a file of more than
// two channels is described one mono stream at a time (ResultMoreStreams,
// then ResultLastStream for the last index). Results: ResultNoError,
// ResultMoreStreams, ResultLastStream, the decoding's ResultBadFile or
// ResultUnsupportedCompression, ResultBadFile when the record holds no open
// file (offsets 194 and 736 written as by any failed decoding; a handler from
// before is released), and
// ResultInvalidRequest for a stream index the file does not have (offsets 0,
// 174 and 186 untouched; imports are refused).
int32_t GetInfo(void* info_record) {
  if (info_record == nullptr) return ResultBadFile;
  auto* context = static_cast<AiffFileContext*>(host::LoadPointer(info_record, kContextOffset));
  if (context == nullptr) return ResultBadFile;
  host::Store<uint8_t>(info_record, kMarkerOffset, kMarkerValue);
  if (context->file == nullptr || !context->file->is_open()) {
    // A closed file, or one whose reopen failed, fails like any header that
    // cannot be read: the record holds what every failed description leaves.
    // The handler from before describes a file that is no longer there, so it
    // goes, and imports are refused until a get-info on an open file succeeds.
    host::Store<uint32_t>(info_record, kZeroFieldOffset, 0);
    delete context->audio_handler;
    context->audio_handler = nullptr;
    return ResultBadFile;
  }

  auto* handler = new AudioHandler();
  delete context->audio_handler;
  context->audio_handler = handler;
  handler->set_read_callback(&ReadContextFrames);
  host::Store<uint32_t>(info_record, kZeroFieldOffset, 0);

  HeaderOutputs outputs;
  CommonChunkBuffer buffer;
  const int32_t decoded = DecodeAiffHeader(*context->file, *handler, outputs, buffer);
  if (outputs.rate_written) host::Store<float>(info_record, kRateOffset, outputs.rate);
  if (outputs.format_written) host::Store<uint32_t>(info_record, kFormatOffset, outputs.format);
  if (decoded != ResultNoError) return decoded;

  int32_t result = ResultNoError;
  const uint32_t channels = handler->file_channel_count();
  if (channels > 2 && host::MultipleSequencesEnabled()) {
    const auto index = host::Load<int32_t>(info_record, kStreamIndexOffset);
    if (index < 0 || static_cast<uint32_t>(index) >= channels) {
      handler->set_ready(false);
      return ResultInvalidRequest;
    }
    result = index < static_cast<int32_t>(channels - 1) ? ResultMoreStreams : ResultLastStream;
    handler->SelectSingleChannel(index);
  }
  host::Store<uint8_t>(info_record, kMarkerOffset, kMarkerValue);
  host::Store<uint16_t>(info_record, kVersionOffset, kVersionValue);
  host::Store<uint32_t>(info_record, kChannelsOffset, handler->output_channel_count());
  host::Store<int64_t>(info_record, kFramesOffset, handler->frame_count());
  return result;
}

}  // namespace aiff
