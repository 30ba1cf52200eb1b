#include "aiff/header.h"

#include "aiff/byte_order.h"
#include "aiff/extended.h"
#include "audio/audio_handler.h"
#include "entry/results.h"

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
  // A missing COMM chunk, or one too short to hold its fields, leaves nothing
  // to decode.
  if (ReadCommonChunk(file, buffer) != 0) return ResultBadFile;
  const uint8_t* comm = buffer.bytes.data();
  if (LoadBig32(comm + comm::kSize) < comm::kAiffChunkSize) return ResultBadFile;

  handler.set_frame_count(LoadBig32(comm + comm::kFrames));
  outputs.rate = static_cast<float>(ConvertExtended(comm + comm::kRate));
  outputs.rate_written = true;

  const int32_t channels = static_cast<int16_t>(LoadBig16(comm + comm::kChannels));
  const int32_t sample_size = static_cast<int16_t>(LoadBig16(comm + comm::kSampleSize));
  // Nothing may be sized from a count of zero or less: a negative count read
  // as unsigned would be billions of channels, and zero would make an empty
  // frame.
  if (channels <= 0 || sample_size <= 0) return ResultBadFile;
  const auto channel_count = static_cast<uint32_t>(channels);
  handler.set_bytes_per_sample(static_cast<uint32_t>(sample_size + 7) / 8);
  handler.SetChannels(channel_count, channel_count);

  int32_t result = ResultNoError;
  bool choose_integer_format = false;
  if (form_type == kFormTypeAifc) {
    const uint32_t compression = LoadBig32(comm + comm::kCompression);
    if (compression == 0 || compression == kCompressionNone) {
      choose_integer_format = true;
    } else if (compression == kCompressionFloat32) {
      // fl32 samples are 4 bytes whatever the sample size field says; some
      // writers put 64 there.
      handler.set_bytes_per_sample(4);
      handler.set_sample_format(FormatFloat32Big);
      outputs.format = FormatFloat32Big;
      outputs.format_written = true;
    } else {
      return ResultUnsupportedCompression;
    }
  } else if (form_type == kFormTypeAiff) {
    choose_integer_format = true;
  } else {
    result = ResultBadFile;
  }

  if (choose_integer_format) {
    const uint32_t format = IntegerFormat(handler.bytes_per_sample());
    outputs.format = format;
    outputs.format_written = true;
    // Samples wider than 4 bytes have no conversion: their blocks are
    // delivered as silence rather than misread.
    handler.set_sample_format(format == FormatUnsupported ? uint32_t{FormatOpaque} : format);
  }

  if (outputs.rate == 0.0f) return ResultBadFile;
  if (result != ResultNoError) return result;

  handler.SetBlockSize(AudioHandler::kRawBlockBytes);
  const int32_t data_offset = FindSoundDataOffset(file);
  handler.set_data_offset(data_offset);
  // Frames without sample data to read them from: no SSND chunk, or a failed
  // lookup. An empty file needs none.
  if (data_offset <= 0 && handler.frame_count() > 0) return ResultBadFile;
  handler.set_ready(true);
  return ResultNoError;
}

}  // namespace aiff
