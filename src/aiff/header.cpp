#include "aiff/header.h"

#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/sound_chunk.h"
#include "audio/audio_handler.h"
#include "common/results.h"

namespace aiff {
namespace {

uint32_t IntegerFormat(uint32_t bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1:
      return FormatSignedInt8;
    case 2:
      return FormatInt16Big;
    case 3:
      return FormatInt24Big;
    case 4:
      return FormatInt32Big;
    default:
      return FormatUnsupported;
  }
}

}  // namespace

int32_t DecodeAiffHeader(host::HostFile& file, AudioHandler& handler, HeaderOutputs& outputs,
                         CommonChunkBuffer& buffer) {
  const uint32_t form_type = ReadFormType(file);
  CommonChunk common;
  if (FindCommonChunk(file, form_type, buffer, common) != 0) return ResultBadFile;

  handler.set_frame_count(common.frames);
  outputs.rate = static_cast<float>(common.rate);
  outputs.rate_written = true;

  // Nothing may be sized from a count of zero or less: a negative count read
  // as unsigned would be billions of channels, and zero would make an empty
  // frame.
  if (!common.has_frame_size()) return ResultBadFile;
  const auto channel_count = static_cast<uint32_t>(common.channels);
  handler.set_bytes_per_sample(common.bytes_per_sample);
  handler.SetChannels(channel_count, channel_count);

  int32_t result = ResultNoError;
  switch (common.coding) {
    case SampleCoding::kInteger: {
      const uint32_t format = IntegerFormat(common.bytes_per_sample);
      outputs.format = format;
      outputs.format_written = true;
      // Samples wider than 4 bytes have no conversion: their blocks are
      // delivered as silence rather than misread.
      handler.set_sample_format(format == FormatUnsupported ? uint32_t{FormatOpaque} : format);
      break;
    }
    case SampleCoding::kFloat32:
      handler.set_sample_format(FormatFloat32Big);
      outputs.format = FormatFloat32Big;
      outputs.format_written = true;
      break;
    case SampleCoding::kCompressed:
      return ResultUnsupportedCompression;
    case SampleCoding::kUnknownForm:
      result = ResultBadFile;
      break;
  }

  if (!common.has_rate()) return ResultBadFile;
  if (result != ResultNoError) return result;

  handler.SetBlockSize(AudioHandler::kRawBlockBytes);
  SoundChunk sound;
  const int32_t data_offset = FindSoundDataOffset(file, &sound);
  handler.set_data_offset(data_offset);
  // Frames without sample data to read them from: no SSND chunk, or a failed
  // lookup. An empty file needs none.
  if (data_offset <= 0 && handler.frame_count() > 0) return ResultBadFile;
  if (data_offset > 0) {
    // The description keeps COMM's count, as for a file that ends early; the
    // reads stop where the sound data does.
    const int64_t stored =
        SoundDataFrames(file, sound, data_offset, common.frame_bytes(), common.frames);
    if (stored < 0) return ResultBadFile;
    if (stored < common.frames) handler.set_data_end(stored);
  }
  handler.set_ready(true);
  return ResultNoError;
}

}  // namespace aiff
