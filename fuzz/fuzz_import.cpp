// fuzz_import: one file as a host handles it. The input is a file and the
// control bytes of fuzz_controls.h: open (39), get-info (37) with multiple
// sequences off or on and a stream index from the input, then a list of
// steps (imports at positions and sizes from the input, sequential imports,
// resets, closes, reopens, further get-infos), then close (8) and dispose (9).
//
// Every result must be one that its selector may give, and what lands in the
// host's buffers must follow the import rules: nothing outside the request,
// success fills every entry (file frames, then 0.0 past the end), a failure
// leaves only whole frames delivered before it, and a frame has the same
// value whichever request delivers it. At the end the foundation must have
// every file object and block back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "foundation_control/control.h"
#include "fuzz_controls.h"
#include "fuzz_harness.h"
#include "hostside/session.h"

namespace aiff_fuzz {
namespace {

namespace control = import_control;
using namespace hostside;

constexpr uint32_t kPatternBits = ChannelBuffers::kPatternBits;
constexpr uint32_t kGuardEntries = 4;
// Wide files get shorter requests, so that one request stays near 1 MB.
constexpr std::size_t kMaxFloatsPerRequest = std::size_t{1} << 18;
// Frame values remembered for the consistency check.
constexpr int64_t kKnownFrames = int64_t{1} << 15;
constexpr uint32_t kKnownChannels = 8;

// The length of the run of written entries at the start of a channel.
uint32_t WrittenPrefix(const ChannelBuffers& buffers, uint32_t channel) {
  uint32_t n = 0;
  while (n < buffers.frames() && !buffers.untouched(channel, n)) ++n;
  return n;
}

// Whether no entry of any channel, guards included, was written.
bool AllUntouched(const ChannelBuffers& buffers) {
  for (uint32_t c = 0; c < buffers.channels(); ++c) {
    for (uint32_t i = 0; i < buffers.frames() + kGuardEntries; ++i) {
      if (!buffers.untouched(c, i)) return false;
    }
  }
  return true;
}

uint32_t Big(const uint8_t* bytes, std::size_t count) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// The samples of the file as its first COMM and SSND chunks describe them,
// read independently of the plug-in: what every delivered frame must be.
class Reference {
 public:
  // Reads the file's header; usable() tells whether it describes what
  // get-info reported (the channels of the stream, the frames, the format).
  Reference(const uint8_t* file, std::size_t size, uint32_t channels, int64_t frames,
            uint32_t format, int32_t stream)
      : file_(file), size_(size), stream_(stream) {
    const std::optional<std::size_t> common = FindChunk("COMM", 26);
    const std::optional<std::size_t> sound = FindChunk("SSND", 16);
    if (!common || !sound || size < 12) return;
    const uint8_t* comm = file + *common;
    const auto file_channels = static_cast<int16_t>(Big(comm + 8, 2));
    const auto sample_size = static_cast<int16_t>(Big(comm + 14, 2));
    if (file_channels <= 0 || sample_size <= 0) return;
    file_channels_ = static_cast<uint32_t>(file_channels);
    bytes_per_sample_ = static_cast<uint32_t>(sample_size + 7) / 8;
    format_ = bytes_per_sample_ == 1   ? kFormatSignedInt8
              : bytes_per_sample_ == 2 ? kFormatInt16Big
              : bytes_per_sample_ == 3 ? kFormatInt24Big
              : bytes_per_sample_ == 4 ? kFormatInt32Big
                                       : kFormatUnsupported;
    const bool aifc = Big(file + 8, 4) == Big(reinterpret_cast<const uint8_t*>("AIFC"), 4);
    const uint32_t common_size = Big(comm + 4, 4);
    if (aifc && common_size >= 22 && *common + 30 <= size &&
        Big(comm + 26, 4) == Big(reinterpret_cast<const uint8_t*>("fl32"), 4)) {
      bytes_per_sample_ = 4;
      format_ = kFormatFloat32Big;
    }
    data_offset_ = *sound + 16 + Big(file + *sound + 8, 4);
    // The frames end with the file, or earlier with an SSND chunk whose size
    // can be right: at least its 8 bytes of fields, and inside the file. (No
    // input here reaches the 4 GiB at which a size may have wrapped.)
    const uint32_t sound_size = Big(file + *sound + 4, 4);
    const uint64_t sound_end = *sound + 8 + uint64_t{sound_size};
    data_end_ = sound_size >= 8 && sound_end <= size ? sound_end : size;
    const uint32_t stream_channels = stream_ >= 0 ? 1 : file_channels_;
    usable_ = stream_channels == channels && Big(comm + 10, 4) == frames && format_ == format &&
              (stream_ < 0 || static_cast<uint32_t>(stream_) < file_channels_);
  }

  bool usable() const { return usable_; }

  // Whether the sound data holds all of frame `frame`.
  bool Holds(int64_t frame) const {
    const uint64_t frame_bytes = uint64_t{bytes_per_sample_} * file_channels_;
    return data_offset_ + (static_cast<uint64_t>(frame) + 1) * frame_bytes <= data_end_;
  }

  // The float bits of output channel `channel` of a frame the file holds.
  uint32_t Bits(int64_t frame, uint32_t channel) const {
    const uint32_t file_channel = stream_ >= 0 ? static_cast<uint32_t>(stream_) : channel;
    const uint8_t* sample =
        file_ + data_offset_ +
        (static_cast<uint64_t>(frame) * file_channels_ + file_channel) * bytes_per_sample_;
    switch (format_) {
      case kFormatSignedInt8:
        return FloatBits(static_cast<float>(static_cast<int8_t>(sample[0])) * 0x1p-7f);
      case kFormatInt16Big:
        return FloatBits(static_cast<float>(static_cast<int16_t>(Big(sample, 2))) * 0x1p-15f);
      case kFormatInt24Big:
        return FloatBits(static_cast<float>(static_cast<int32_t>(Big(sample, 3) << 8)) * 0x1p-31f);
      case kFormatInt32Big:
        return FloatBits(static_cast<float>(static_cast<int32_t>(Big(sample, 4))) * 0x1p-31f);
      case kFormatFloat32Big:
        return Big(sample, 4);
      default:
        return 0;  // samples without a conversion are delivered as silence
    }
  }

 private:
  // The first chunk with this ID from byte 12 on of which `need` bytes are in
  // the file, stepping over odd sizes' pad bytes.
  std::optional<std::size_t> FindChunk(const char* id, std::size_t need) const {
    const uint32_t wanted = Big(reinterpret_cast<const uint8_t*>(id), 4);
    uint64_t offset = 12;
    while (offset + 8 <= size_) {
      const uint32_t chunk_size = Big(file_ + offset + 4, 4);
      if (Big(file_ + offset, 4) == wanted) {
        if (offset + need > size_) return std::nullopt;
        return static_cast<std::size_t>(offset);
      }
      offset += 8 + uint64_t{chunk_size} + (chunk_size & 1u);
    }
    return std::nullopt;
  }

  const uint8_t* file_;
  std::size_t size_;
  int32_t stream_;
  uint32_t file_channels_ = 0;
  uint32_t bytes_per_sample_ = 0;
  uint32_t format_ = 0;
  uint64_t data_offset_ = 0;
  uint64_t data_end_ = 0;
  bool usable_ = false;
};

std::string Where(uint32_t selector, int64_t start, uint32_t frames, int32_t result) {
  return "selector " + std::to_string(selector) + " from " + std::to_string(start) + " for " +
         std::to_string(frames) + " frames: result " + std::to_string(result);
}

class ImportRun {
 public:
  ImportRun(const ScratchFile& file, const uint8_t* bytes, std::size_t size)
      : session_(LinkedPlugin(), std::u16string(file.units())), bytes_(bytes), size_(size) {
    session_.set_ending(FileSession::Ending::kNothing);
  }

  void Open() {
    const int32_t result = session_.Open();
    context_ = session_.context();
    FUZZ_CHECK(result == kResultNoError, "open of an existing file: " + std::to_string(result));
    FUZZ_CHECK(context_ != nullptr, "open left no context in the private-data slot");
    FUZZ_CHECK(session_.handle() == 1, "open did not write handle 1");
    open_now_ = true;
  }

  void GetInfo(bool multiple_sequences, int32_t stream_index) {
    foundation_control::SetMultipleSequences(multiple_sequences);
    const int32_t result = session_.GetInfo(stream_index, Fill::kPattern);
    const RecordBuffer& info = session_.info();
    const std::string what = "get-info (multiple sequences " +
                             std::string(multiple_sequences ? "on" : "off") + ", stream " +
                             std::to_string(stream_index) + "): " + std::to_string(result);
    Trace(what);
    if (multiple_sequences) {
      FUZZ_CHECK(
          OneOf(result, {kResultNoError, kResultInvalidRequest, kResultBadFile, kResultMoreStreams,
                         kResultLastStream, kResultUnsupportedCompression}),
          what);
    } else {
      FUZZ_CHECK(OneOf(result, {kResultNoError, kResultBadFile, kResultUnsupportedCompression}),
                 what);
    }
    if (!open_now_) {
      // Nothing to read the header from; the handler from before goes, and
      // imports are refused until a get-info on an open file succeeds.
      FUZZ_CHECK(result == kResultBadFile, what + " on a closed file");
      ready_ = false;
      return;
    }

    // Every get-info of an open file makes a new handler: no block, no
    // position.
    ready_ = OneOf(result, {kResultNoError, kResultMoreStreams, kResultLastStream});
    current_ = -1;
    known_.clear();
    reference_.reset();
    if (!ready_) return;
    channels_ = session_.channels();
    frames_ = session_.frames();
    format_ = session_.format();
    FUZZ_CHECK(channels_ >= 1 && channels_ <= 32767,
               what + ", channels " + std::to_string(channels_));
    if (result != kResultNoError) {
      FUZZ_CHECK(channels_ == 1 && stream_index >= 0, what + ": a stream is mono");
    } else if (multiple_sequences) {
      FUZZ_CHECK(channels_ <= 2, what + ": more than two channels in one stream");
    }
    FUZZ_CHECK(frames_ >= 0 && frames_ <= int64_t{UINT32_MAX},
               what + ", frames " + std::to_string(frames_));
    FUZZ_CHECK(OneOf(static_cast<int32_t>(format_),
                     {kFormatSignedInt8, kFormatInt16Big, kFormatInt24Big, kFormatInt32Big,
                      kFormatFloat32Big, kFormatUnsupported}),
               what + ", format " + std::to_string(format_));
    FUZZ_CHECK(info.Get<uint16_t>(file_info_record::kField0) == 256 &&
                   info.byte(file_info_record::kField736) == 1 &&
                   info.Get<uint32_t>(file_info_record::kField194) == 0,
               what + ": fixed fields not written");
    known_.assign(std::min(channels_, kKnownChannels),
                  std::vector<uint64_t>(static_cast<std::size_t>(std::min(frames_, kKnownFrames))));
    const bool mono_stream = result == kResultMoreStreams || result == kResultLastStream;
    reference_.emplace(bytes_, size_, channels_, frames_, format_, mono_stream ? stream_index : -1);
    Trace(reference_->usable() ? "  checked against the file's samples" : "  no reference");
  }

  void Step(const control::Step& step) {
    const auto kind = static_cast<control::StepKind>(step.kind & 7);
    const bool bit5 = (step.kind & control::kBit5) != 0;
    const uint32_t frames = step.frames;
    switch (kind) {
      case control::kImportAt:
      case control::kImportAtToo:
        return Import(
            kSelectorImportAudio,
            Position(static_cast<control::PositionMode>((step.kind >> 3) & 3), step.value), frames);
      case control::kContinue:
        return Import(kSelectorImportAudio, bit5 ? std::numeric_limits<int64_t>::min() : -1,
                      frames);
      case control::kSequential:
        return Import(kSelectorImportAudioSequential, -777, frames);
      case control::kReset:
        return Reset();
      case control::kClose:
        return Close();
      case control::kReopen:
        return Reopen(bit5);
      case control::kGetInfo:
        return GetInfo(bit5, static_cast<int8_t>(step.value & 0xFF));
    }
  }

  void Finish(bool close_first) {
    if (close_first) Close();
    const int32_t result = session_.Dispose();
    FUZZ_CHECK(result == kResultNoError, "dispose: " + std::to_string(result));
    FUZZ_CHECK(session_.handle() == file_handle_record::kNoFile, "dispose left the handle set");
  }

 private:
  int64_t Position(control::PositionMode mode, uint16_t value) const {
    const int64_t frames = ready_ ? frames_ : 0;
    switch (mode) {
      case control::kAbsolute:
        return value;
      case control::kFromEnd:
        return frames - value;
      case control::kPastEnd:
        return frames + (value & 3);
      case control::kScaled:
        return int64_t{value} * 64;
    }
    return value;
  }

  void Close() {
    const int32_t result = session_.Close();
    Trace("close: " + std::to_string(result));
    FUZZ_CHECK(result == kResultNoError, "close: " + std::to_string(result));
    FUZZ_CHECK(session_.handle() == file_handle_record::kNoFile, "close left the handle set");
    open_now_ = false;
  }

  void Reopen(bool close_first) {
    if (close_first) Close();
    const int32_t result = session_.Open();
    Trace("reopen: " + std::to_string(result));
    FUZZ_CHECK(result == kResultNoError, "reopen: " + std::to_string(result));
    FUZZ_CHECK(session_.context() == context_, "reopen replaced the context");
    FUZZ_CHECK(session_.handle() == 1, "reopen did not write handle 1");
    open_now_ = true;
  }

  void Reset() {
    RecordBuffer record = RecordBuffer::Pattern(audio_import_record::kSize);
    record.PutPointer(audio_import_record::kPrivateData, context_);
    const RecordBuffer before = record;
    const int32_t result = Call(kSelectorResetAudioPosition, nullptr, record.data());
    Trace("reset: " + std::to_string(result));
    FUZZ_CHECK(result == kResultNoError, "reset: " + std::to_string(result));
    FUZZ_CHECK(record.bytes() == before.bytes(), "reset wrote into its record");
    saved_ = 0;
  }

  // One request through selector 25 or 30, and what it must leave.
  void Import(uint32_t selector, int64_t position, uint32_t frames) {
    const bool sequential = selector == kSelectorImportAudioSequential;
    const uint32_t channels = ready_ ? channels_ : 1;
    frames = static_cast<uint32_t>(std::min<std::size_t>(frames, kMaxFloatsPerRequest / channels));
    ChannelBuffers buffers(channels, frames, kGuardEntries);

    int64_t start = sequential ? saved_ : position;
    if (start < 0) start = std::max<int64_t>(current_, 0);
    int64_t position_after = 0;
    const int32_t result = ImportRequest(LinkedPlugin(), selector, context_, position, frames,
                                         buffers.pointers(), &position_after);
    const std::string what = Where(selector, start, frames, result);
    Trace(what);

    FUZZ_CHECK(buffers.guards_untouched(), what + ": written past the request");
    if (sequential) {
      FUZZ_CHECK(position_after == saved_,
                 what + ": the record's position is not the saved " + std::to_string(saved_));
    }
    if (!ready_ || start > frames_) {
      FUZZ_CHECK(result == kResultInvalidRequest,
                 what + (ready_ ? ", past the end" : ", not described"));
      FUZZ_CHECK(AllUntouched(buffers), what + ": a refused request wrote");
      return;
    }
    if (open_now_) {
      FUZZ_CHECK(OneOf(result, {kResultNoError, kResultNoFramesRead}), what);
    } else {
      // Without a file object only the block held can serve.
      FUZZ_CHECK(OneOf(result, {kResultNoError, -1}), what + " on a closed file");
    }

    const auto in_file = static_cast<uint32_t>(std::min<int64_t>(frames, frames_ - start));
    if (result == kResultNoError) {
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < in_file; ++i) CheckFrame(what, buffers, c, i, start + i);
        for (uint32_t i = in_file; i < frames; ++i) {
          FUZZ_CHECK(buffers.bits(c, i) == 0, what + ": entry " + std::to_string(i) +
                                                  " past the end is " +
                                                  FloatText(buffers.bits(c, i)) + ", not 0.0");
        }
      }
      current_ = start + in_file;
    } else {
      // Whole frames delivered before the failure, the same in every channel,
      // and no silence.
      const uint32_t prefix = format_ == kFormatFloat32Big ? 0 : WrittenPrefix(buffers, 0);
      FUZZ_CHECK(prefix <= in_file, what + ": more frames than the file holds");
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < prefix; ++i) CheckFrame(what, buffers, c, i, start + i);
        for (uint32_t i = prefix; i < frames && format_ != kFormatFloat32Big; ++i) {
          FUZZ_CHECK(buffers.untouched(c, i),
                     what + ": channel " + std::to_string(c) + " entry " + std::to_string(i) +
                         " written after the frames delivered to channel 0");
        }
      }
    }
    if (sequential && current_ >= 0) saved_ = current_;
  }

  // Entry `entry` of channel `channel` holds frame `frame` of the file.
  void CheckFrame(const std::string& what, const ChannelBuffers& buffers, uint32_t channel,
                  uint32_t entry, int64_t frame) {
    const uint32_t bits = buffers.bits(channel, entry);
    const auto where = [&] {
      return what + ": channel " + std::to_string(channel) + " frame " + std::to_string(frame) +
             " is " + FloatText(bits);
    };
    if (format_ != kFormatFloat32Big) {
      FUZZ_CHECK(bits != kPatternBits, where() + ", never written");
    }
    if (reference_ && reference_->usable()) {
      FUZZ_CHECK(reference_->Holds(frame), where() + ", but the file does not hold that frame");
      const uint32_t expected = reference_->Bits(frame, channel);
      FUZZ_CHECK(bits == expected, where() + ", not the file's " + FloatText(expected));
    }
    const float value = BitsFloat(bits);
    if (format_ == kFormatUnsupported) {
      FUZZ_CHECK(bits == 0, where() + ", but samples without a conversion are 0.0");
    } else if (format_ != kFormatFloat32Big) {
      FUZZ_CHECK(value >= -1.0f && value <= 1.0f, where() + ", outside [-1, 1]");
    }
    if (channel >= known_.size() || frame >= static_cast<int64_t>(known_[channel].size())) return;
    uint64_t& known = known_[channel][static_cast<std::size_t>(frame)];
    const uint64_t entry_bits = (uint64_t{1} << 32) | bits;
    if (known == 0) {
      known = entry_bits;
      return;
    }
    FUZZ_CHECK(known == entry_bits, where() + ", but an earlier request delivered " +
                                        FloatText(static_cast<uint32_t>(known)));
  }

  FileSession session_;
  const uint8_t* bytes_;
  std::size_t size_;
  void* context_ = nullptr;
  bool open_now_ = false;

  // What the last get-info described, and the positions the plug-in keeps.
  bool ready_ = false;
  uint32_t channels_ = 0;
  int64_t frames_ = 0;
  uint32_t format_ = 0;
  int64_t current_ = -1;
  int64_t saved_ = 0;
  // Per output channel and frame: bit 32 set once a request delivered the
  // frame, with its float bits below.
  std::vector<std::vector<uint64_t>> known_;
  std::optional<Reference> reference_;
};

}  // namespace
}  // namespace aiff_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace aiff_fuzz;
  static const ScratchFile file("import.aif");
  Input input = SplitInput(data, size, import_control::kBytes);
  file.Write(input.file, input.file_size);

  Control& control = input.control;
  const uint8_t flags = control.Byte();
  const bool multiple_sequences = (control.Byte() & 1) != 0;
  const auto stream_index = static_cast<int8_t>(control.Byte());
  const std::size_t steps = std::min<std::size_t>(control.Byte(), import_control::kMaxSteps);

  {
    ImportRun run(file, input.file, input.file_size);
    run.Open();
    run.GetInfo(multiple_sequences, stream_index);
    for (std::size_t i = 0; i < steps; ++i) {
      import_control::Step step;
      step.kind = control.Byte();
      step.value = control.U16();
      step.frames = import_control::FramesOf(control.U24());
      run.Step(step);
    }
    run.Finish((flags & import_control::kCloseBeforeDispose) != 0);
  }
  file.Remove();
  CheckNothingHeld();
  return 0;
}
