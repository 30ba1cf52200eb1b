// fuzz_trim: one trimmed copy (selector 44). The input is a source file and
// the control bytes of fuzz_controls.h: the range to copy and whether the
// destination is the source itself.
//
// The result must be one the trim may give; the source must not change; a
// successful copy must be exactly the copy planned from the source's first
// COMM and SSND chunks (FORM header, COMM chunk with the new frame count, an
// SSND chunk with offset and block size 0, the frames, a pad byte); a failed
// one may hold only a beginning of that copy, and nothing of the file that was
// at the destination before; get-info describes every copy written. At the end the foundation must
// have every file object and block back.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_controls.h"
#include "fuzz_harness.h"
#include "hostside/records.h"
#include "hostside/session.h"

namespace aiff_fuzz {
namespace {

namespace control = trim_control;
using namespace hostside;

constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::size_t kSoundHeadBytes = 16;

uint32_t Big32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

void PutBig32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = uint8_t(value >> (24 - 8 * i));
}

uint32_t Id(const char* text) {
  return uint32_t{uint8_t(text[0])} << 24 | uint32_t{uint8_t(text[1])} << 16 |
         uint32_t{uint8_t(text[2])} << 8 | uint8_t(text[3]);
}

// The file offset of the first chunk with this ID whose 8-byte header lies in
// the file, walking from byte 12 with the pad byte after odd sizes.
std::optional<uint64_t> FindChunk(const std::vector<uint8_t>& file, uint32_t id) {
  uint64_t offset = kFormHeaderBytes;
  while (offset + 8 <= file.size()) {
    if (Big32(file, static_cast<std::size_t>(offset)) == id) return offset;
    const uint32_t size = Big32(file, static_cast<std::size_t>(offset) + 4);
    offset += 8 + uint64_t{size} + (size & 1u);
  }
  return std::nullopt;
}

// What the source says about the copy, read independently of the plug-in.
struct Source {
  uint32_t form_type = 0;
  uint64_t common_offset = 0;
  uint32_t common_size = 0;
  uint32_t frames = 0;
  uint64_t frame_bytes = 0;
  // Without an SSND chunk whose head lies in the file there is no sound data:
  // only a copy of no frames can be made.
  bool has_sound = false;
  uint64_t data_offset = 0;
  // Where the frames end: with the file, or earlier with an SSND chunk whose
  // size can be right (at least its 8 bytes of fields, inside the file; no
  // input here reaches the 4 GiB at which a size may have wrapped).
  uint64_t data_end = 0;
};

std::optional<Source> ReadSource(const std::vector<uint8_t>& file) {
  if (file.size() < kFormHeaderBytes) return std::nullopt;
  Source source;
  source.form_type = Big32(file, 8);
  const std::optional<uint64_t> common = FindChunk(file, Id("COMM"));
  const std::optional<uint64_t> sound = FindChunk(file, Id("SSND"));
  if (!common) return std::nullopt;
  source.has_sound = sound && *sound + kSoundHeadBytes <= file.size();
  source.common_offset = *common;
  // The first 32 bytes of the chunk, zero past the end of the file.
  std::vector<uint8_t> head(32, 0);
  for (std::size_t i = 0; i < head.size() && *common + i < file.size(); ++i) {
    head[i] = file[static_cast<std::size_t>(*common + i)];
  }
  source.common_size = Big32(head, 4);
  source.frames = Big32(head, 10);
  const auto channels = static_cast<int16_t>(head[8] << 8 | head[9]);
  const auto sample_size = static_cast<int16_t>(head[14] << 8 | head[15]);
  if (channels <= 0 || sample_size <= 0) return std::nullopt;
  uint64_t sample_bytes = static_cast<uint64_t>(sample_size + 7) / 8;
  // In AIFF-C the compression type follows the rate; an 18-byte chunk has none.
  if (source.form_type == Id("AIFC") && source.common_size != 18 && Big32(head, 26) == Id("fl32")) {
    sample_bytes = 4;
  }
  source.frame_bytes = sample_bytes * static_cast<uint64_t>(channels);
  if (source.has_sound) {
    source.data_offset =
        *sound + kSoundHeadBytes + Big32(file, static_cast<std::size_t>(*sound) + 8);
    const uint32_t sound_size = Big32(file, static_cast<std::size_t>(*sound) + 4);
    const uint64_t sound_end = *sound + 8 + uint64_t{sound_size};
    source.data_end = sound_size >= 8 && sound_end <= file.size() ? sound_end : file.size();
  }
  return source;
}

// The copy of `count` frames from `start` on, with its planned FORM size; or
// nothing when the source does not hold those bytes.
std::optional<std::vector<uint8_t>> PlannedCopy(const std::vector<uint8_t>& file,
                                                const Source& source, uint32_t start,
                                                uint32_t count, std::size_t* heads_length) {
  const uint64_t common_length = uint64_t{source.common_size} + 8;
  const uint64_t data_begin = source.data_offset + uint64_t{start} * source.frame_bytes;
  const uint64_t data_length = uint64_t{count} * source.frame_bytes;
  if (source.common_offset + common_length > file.size()) return std::nullopt;
  if (data_length != 0 && (!source.has_sound || data_begin + data_length > source.data_end)) {
    return std::nullopt;
  }

  std::vector<uint8_t> copy(file.begin(), file.begin() + kFormHeaderBytes);
  const auto common = file.begin() + static_cast<std::ptrdiff_t>(source.common_offset);
  copy.insert(copy.end(), common, common + static_cast<std::ptrdiff_t>(common_length));
  PutBig32(copy, kFormHeaderBytes + 10, count);
  if (common_length % 2 != 0) copy.push_back(0);
  const std::size_t sound_head = copy.size();
  copy.resize(sound_head + kSoundHeadBytes, 0);
  PutBig32(copy, sound_head, Id("SSND"));
  PutBig32(copy, sound_head + 4, static_cast<uint32_t>(data_length + 8));
  *heads_length = copy.size();
  if (data_length != 0) {
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(data_begin);
    copy.insert(copy.end(), data, data + static_cast<std::ptrdiff_t>(data_length));
  }
  if (data_length % 2 != 0) copy.push_back(0);
  PutBig32(copy, 4, static_cast<uint32_t>(copy.size() - 8));
  return copy;
}

// A failed copy may hold the heads and whole frames after them (and a pad
// byte after an odd number of bytes); bytes 4..7 hold the source's FORM size
// or the planned one.
bool IsBeginningOf(const std::vector<uint8_t>& written, const std::vector<uint8_t>& planned,
                   const std::vector<uint8_t>& file, std::size_t heads_length,
                   uint64_t frame_bytes) {
  if (written.size() > planned.size()) return false;
  const auto matches = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (written[i] == planned[i]) continue;
      if (i >= 4 && i < 8 && written[i] == file[i]) continue;
      return false;
    }
    return true;
  };
  if (written.size() <= heads_length) return matches(written.size());
  const std::size_t data = written.size() - heads_length;
  const bool whole = data % frame_bytes == 0 && data % 2 == 0 && matches(written.size());
  const bool padded = (data - 1) % frame_bytes == 0 && (data - 1) % 2 != 0 && written.back() == 0 &&
                      matches(written.size() - 1);
  return whole || padded;
}

}  // namespace
}  // namespace aiff_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace aiff_fuzz;
  static const ScratchFile source_file("trim_source.aif");
  static const ScratchFile destination_file("trim_copy.aif");
  Input input = SplitInput(data, size, control::kBytes);
  const std::vector<uint8_t> file(input.file, input.file + input.file_size);
  source_file.Write(file.data(), file.size());
  // Something for the trim to replace.
  const std::vector<uint8_t> old_copy(100, 0xEE);
  destination_file.Write(old_copy.data(), old_copy.size());
  struct RemoveAtEnd {
    ~RemoveAtEnd() {
      source_file.Remove();
      destination_file.Remove();
    }
  } remove_at_end;

  const uint8_t flags = input.control.Byte();
  uint32_t start = input.control.U32();
  uint32_t count = input.control.U32();
  const std::optional<Source> source = ReadSource(file);
  if ((flags & control::kRawRange) == 0 && source) {
    start = static_cast<uint32_t>(start % (uint64_t{source->frames} + 1));
    count = static_cast<uint32_t>(count % (uint64_t{source->frames} - start + 1));
  }
  const bool onto_source = (flags & control::kDestinationIsSource) != 0;
  const ScratchFile& destination = onto_source ? source_file : destination_file;

  // Records filled with a pattern, exactly as long as their last field.
  RecordBuffer source_record = MakeTrimSourceRecord(source_file.units(), Fill::kPattern);
  RecordBuffer trim_record =
      MakeTrimRecord(&source_file, start, count, destination.units(), Fill::kPattern);
  const RecordBuffer source_before = source_record;
  const RecordBuffer trim_before = trim_record;

  const int32_t result = Call(kSelectorTrimFile, source_record.data(), trim_record.data());
  const std::string what = "trim of " + std::to_string(count) + " frames from " +
                           std::to_string(start) + ": result " + std::to_string(result);
  Trace(what);
  FUZZ_CHECK(OneOf(result, {kResultNoError, kResultOutOfMemory, kResultWriteFailed,
                            kResultHeaderReadFailed, kResultSourceOpenFailed}),
             what);
  FUZZ_CHECK(
      source_record.bytes() == source_before.bytes() && trim_record.bytes() == trim_before.bytes(),
      what + ": the trim wrote into its records");
  FUZZ_CHECK(source_file.Read() == file, what + ": the source changed");
  FUZZ_CHECK(result != kResultSourceOpenFailed, what + ": the source exists");
  CheckNothingHeld();
  if (onto_source) {
    FUZZ_CHECK(result == kResultWriteFailed, what + ": a copy onto its own source");
    return 0;
  }

  const std::vector<uint8_t> written = destination_file.Read();
  if (result == kResultHeaderReadFailed) {
    FUZZ_CHECK(destination_file.Exists() && written.empty(),
               what + ": the copy is not the empty file");
    return 0;
  }
  std::size_t heads_length = 0;
  const std::optional<std::vector<uint8_t>> planned =
      source ? PlannedCopy(file, *source, start, count, &heads_length) : std::nullopt;
  if (result == kResultNoError) {
    FUZZ_CHECK(planned.has_value(), what + ": a copy of frames the source does not hold");
    FUZZ_CHECK(written.size() == planned->size(),
               what + ": the copy has " + std::to_string(written.size()) + " bytes, not " +
                   std::to_string(planned->size()));
    FUZZ_CHECK(written == *planned, what + ": the copy differs from the planned copy");
    // The trim writes no copy that get-info would refuse.
    FileSession copy(LinkedPlugin(), std::u16string(destination_file.units()));
    FUZZ_CHECK(copy.Open() == kResultNoError, what + ": the copy does not open");
    const int32_t described = copy.GetInfo();
    FUZZ_CHECK(Described(described),
               what + ": get-info refuses the copy with " + std::to_string(described));
    copy.Release();
    CheckNothingHeld();
    return 0;
  }
  FUZZ_CHECK(written.size() != old_copy.size() || written != old_copy,
             what + ": the old destination is still there");
  if (planned) {
    FUZZ_CHECK(IsBeginningOf(written, *planned, file, heads_length, source->frame_bytes),
               what + ": the " + std::to_string(written.size()) +
                   " bytes written are not a beginning of the planned copy");
  }
  return 0;
}
