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
#include "support/plugin_session.h"
#include "support/records.h"

namespace aiff_fuzz {
namespace {

namespace control = import_control;
using aiff_test::RecordBuffer;
namespace handle_record = aiff_test::file_handle_record;
namespace open_record = aiff_test::file_open_record;
namespace info_record = aiff_test::file_info_record;
namespace import_record = aiff_test::audio_import_record;

constexpr int32_t kNoError = 0;
constexpr int32_t kInvalidRequest = 1;
constexpr int32_t kBadFile = 2;
constexpr int32_t kMoreStreams = 18;
constexpr int32_t kLastStream = 19;
constexpr int32_t kUnsupportedCompression = 30;
constexpr int32_t kNoFramesRead = 38;

constexpr uint32_t kFormatSignedInt8 = 1;
constexpr uint32_t kFormatInt16Big = 8;
constexpr uint32_t kFormatInt24Big = 9;
constexpr uint32_t kFormatInt32Big = 10;
constexpr uint32_t kFormatFloat32Big = 11;
constexpr uint32_t kFormatUnsupported = 14;

constexpr uint32_t kPatternBits = aiff_test::ChannelBuffers::kPatternBits;
constexpr uint32_t kGuardEntries = 4;
// Wide files get shorter requests, so that one request stays near 1 MB.
constexpr std::size_t kMaxFloatsPerRequest = std::size_t{1} << 18;
// Frame values remembered for the consistency check.
constexpr int64_t kKnownFrames = int64_t{1} << 15;
constexpr uint32_t kKnownChannels = 8;

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// One float array per output channel, each `frames` long plus guard entries,
// all holding the pattern, a NaN that no integer conversion and no silence
// produces.
class Buffers {
 public:
  Buffers(uint32_t channels, uint32_t frames)
      : frames_(frames),
        storage_(channels,
                 std::vector<float>(std::size_t{frames} + kGuardEntries, FromBits(kPatternBits))) {
    for (std::vector<float>& channel : storage_) pointers_.push_back(channel.data());
  }
  const void* pointers() const { return pointers_.data(); }
  uint32_t channels() const { return static_cast<uint32_t>(storage_.size()); }
  uint32_t bits(uint32_t channel, uint32_t entry) const { return Bits(storage_[channel][entry]); }
  bool untouched(uint32_t channel, uint32_t entry) const {
    return bits(channel, entry) == kPatternBits;
  }
  // The length of the run of written entries at the start of a channel.
  uint32_t WrittenPrefix(uint32_t channel) const {
    uint32_t n = 0;
    while (n < frames_ && !untouched(channel, n)) ++n;
    return n;
  }
  bool AllUntouched() const {
    for (uint32_t c = 0; c < channels(); ++c) {
      for (uint32_t i = 0; i < frames_ + kGuardEntries; ++i) {
        if (!untouched(c, i)) return false;
      }
    }
    return true;
  }
  bool GuardsUntouched() const {
    for (uint32_t c = 0; c < channels(); ++c) {
      for (uint32_t i = frames_; i < frames_ + kGuardEntries; ++i) {
        if (!untouched(c, i)) return false;
      }
    }
    return true;
  }

 private:
  uint32_t frames_;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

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
    const uint32_t stream_channels = stream_ >= 0 ? 1 : file_channels_;
    usable_ = stream_channels == channels && Big(comm + 10, 4) == frames && format_ == format &&
              (stream_ < 0 || static_cast<uint32_t>(stream_) < file_channels_);
  }

  bool usable() const { return usable_; }

  // Whether the file holds all of frame `frame`.
  bool Holds(int64_t frame) const {
    const uint64_t frame_bytes = uint64_t{bytes_per_sample_} * file_channels_;
    return data_offset_ + (static_cast<uint64_t>(frame) + 1) * frame_bytes <= size_;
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
  static uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }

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
  bool usable_ = false;
};

std::string Where(uint32_t selector, int64_t start, uint32_t frames, int32_t result) {
  return "selector " + std::to_string(selector) + " from " + std::to_string(start) + " for " +
         std::to_string(frames) + " frames: result " + std::to_string(result);
}

class ImportRun {
 public:
  ImportRun(const ScratchFile& file, const uint8_t* bytes, std::size_t size)
      : file_(file), bytes_(bytes), size_(size) {
    handle_.Put<int64_t>(handle_record::kHandle, -1);
    open_.Put<const void*>(open_record::kPath, file_.units());
    open_.Put<const void*>(open_record::kPrivateData, nullptr);
  }

  void Open() {
    const int32_t result = Call(aiff_test::kSelectorOpenFile, handle_.data(), open_.data());
    context_ = open_.Get<void*>(open_record::kPrivateData);
    FUZZ_CHECK(result == kNoError, "open of an existing file: " + std::to_string(result));
    FUZZ_CHECK(context_ != nullptr, "open left no context in the private-data slot");
    FUZZ_CHECK(handle_.Get<int64_t>(handle_record::kHandle) == 1, "open did not write handle 1");
    open_now_ = true;
  }

  void GetInfo(bool multiple_sequences, int32_t stream_index) {
    foundation_control::SetMultipleSequences(multiple_sequences);
    RecordBuffer info = RecordBuffer::Pattern(info_record::kSize);
    info.Put<void*>(info_record::kPrivateData, context_);
    info.Put<int32_t>(info_record::kStreamIndex, stream_index);
    const int32_t result = Call(aiff_test::kSelectorGetInfo, nullptr, info.data());
    const std::string what = "get-info (multiple sequences " +
                             std::string(multiple_sequences ? "on" : "off") + ", stream " +
                             std::to_string(stream_index) + "): " + std::to_string(result);
    Trace(what);
    if (multiple_sequences) {
      FUZZ_CHECK(OneOf(result, {kNoError, kInvalidRequest, kBadFile, kMoreStreams, kLastStream,
                                kUnsupportedCompression}),
                 what);
    } else {
      FUZZ_CHECK(OneOf(result, {kNoError, kBadFile, kUnsupportedCompression}), what);
    }
    if (!open_now_) {
      // Nothing to read the header from; the handler the file has stays.
      FUZZ_CHECK(result == kBadFile, what + " on a closed file");
      return;
    }

    // Every get-info of an open file makes a new handler: no block, no
    // position.
    ready_ = OneOf(result, {kNoError, kMoreStreams, kLastStream});
    current_ = -1;
    known_.clear();
    reference_.reset();
    if (!ready_) return;
    channels_ = info.Get<uint32_t>(info_record::kChannels);
    frames_ = info.Get<int64_t>(info_record::kFrames);
    format_ = info.Get<uint32_t>(info_record::kFormat);
    FUZZ_CHECK(channels_ >= 1 && channels_ <= 32767,
               what + ", channels " + std::to_string(channels_));
    if (result != kNoError) {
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
    FUZZ_CHECK(info.Get<uint16_t>(0) == 256 && info.byte(736) == 1 && info.Get<uint32_t>(194) == 0,
               what + ": fixed fields not written");
    known_.assign(std::min(channels_, kKnownChannels),
                  std::vector<uint64_t>(static_cast<std::size_t>(std::min(frames_, kKnownFrames))));
    const bool mono_stream = result == kMoreStreams || result == kLastStream;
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
            aiff_test::kSelectorImportAudio,
            Position(static_cast<control::PositionMode>((step.kind >> 3) & 3), step.value), frames);
      case control::kContinue:
        return Import(aiff_test::kSelectorImportAudio,
                      bit5 ? std::numeric_limits<int64_t>::min() : -1, frames);
      case control::kSequential:
        return Import(aiff_test::kSelectorImportAudioSequential, -777, frames);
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
    const int32_t result = Call(aiff_test::kSelectorDisposeFile, handle_.data(), context_);
    FUZZ_CHECK(result == kNoError, "dispose: " + std::to_string(result));
    FUZZ_CHECK(handle_.Get<int64_t>(handle_record::kHandle) == -1, "dispose left the handle set");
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
    const int32_t result = Call(aiff_test::kSelectorCloseFile, handle_.data(), context_);
    Trace("close: " + std::to_string(result));
    FUZZ_CHECK(result == kNoError, "close: " + std::to_string(result));
    FUZZ_CHECK(handle_.Get<int64_t>(handle_record::kHandle) == -1, "close left the handle set");
    open_now_ = false;
  }

  void Reopen(bool close_first) {
    if (close_first) Close();
    const int32_t result = Call(aiff_test::kSelectorOpenFile, handle_.data(), open_.data());
    Trace("reopen: " + std::to_string(result));
    FUZZ_CHECK(result == kNoError, "reopen: " + std::to_string(result));
    FUZZ_CHECK(open_.Get<void*>(open_record::kPrivateData) == context_,
               "reopen replaced the context");
    FUZZ_CHECK(handle_.Get<int64_t>(handle_record::kHandle) == 1, "reopen did not write handle 1");
    open_now_ = true;
  }

  void Reset() {
    RecordBuffer record = RecordBuffer::Pattern(import_record::kSize);
    record.Put<void*>(import_record::kPrivateData, context_);
    const RecordBuffer before = record;
    const int32_t result = Call(aiff_test::kSelectorResetAudioPosition, nullptr, record.data());
    Trace("reset: " + std::to_string(result));
    FUZZ_CHECK(result == kNoError, "reset: " + std::to_string(result));
    FUZZ_CHECK(record.bytes() == before.bytes(), "reset wrote into its record");
    saved_ = 0;
  }

  // One request through selector 25 or 30, and what it must leave.
  void Import(uint32_t selector, int64_t position, uint32_t frames) {
    const bool sequential = selector == aiff_test::kSelectorImportAudioSequential;
    const uint32_t channels = ready_ ? channels_ : 1;
    frames = static_cast<uint32_t>(std::min<std::size_t>(frames, kMaxFloatsPerRequest / channels));
    Buffers buffers(channels, frames);
    RecordBuffer record(import_record::kSize);
    record.Put<int64_t>(import_record::kPosition, position);
    record.Put<uint32_t>(import_record::kFrameCount, frames);
    record.Put<const void*>(import_record::kBuffers, buffers.pointers());
    record.Put<void*>(import_record::kPrivateData, context_);

    int64_t start = sequential ? saved_ : position;
    if (start < 0) start = std::max<int64_t>(current_, 0);
    const int32_t result = Call(selector, nullptr, record.data());
    const std::string what = Where(selector, start, frames, result);
    Trace(what);

    FUZZ_CHECK(buffers.GuardsUntouched(), what + ": written past the request");
    if (sequential) {
      FUZZ_CHECK(record.Get<int64_t>(import_record::kPosition) == saved_,
                 what + ": the record's position is not the saved " + std::to_string(saved_));
    }
    if (!ready_ || start > frames_) {
      FUZZ_CHECK(result == kInvalidRequest, what + (ready_ ? ", past the end" : ", not described"));
      FUZZ_CHECK(buffers.AllUntouched(), what + ": a refused request wrote");
      return;
    }
    if (open_now_) {
      FUZZ_CHECK(OneOf(result, {kNoError, kNoFramesRead}), what);
    } else {
      // Without a file object only the block held can serve.
      FUZZ_CHECK(OneOf(result, {kNoError, -1}), what + " on a closed file");
    }

    const auto in_file = static_cast<uint32_t>(std::min<int64_t>(frames, frames_ - start));
    if (result == kNoError) {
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
      const uint32_t prefix = format_ == kFormatFloat32Big ? 0 : buffers.WrittenPrefix(0);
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
  void CheckFrame(const std::string& what, const Buffers& buffers, uint32_t channel, uint32_t entry,
                  int64_t frame) {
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
    const float value = FromBits(bits);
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

  const ScratchFile& file_;
  const uint8_t* bytes_;
  std::size_t size_;
  RecordBuffer handle_{handle_record::kSize};
  RecordBuffer open_{open_record::kSize};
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
