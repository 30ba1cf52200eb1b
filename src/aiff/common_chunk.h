// The one reading of the COMM chunk. Get-info, which describes and imports the
// frames, and the trim, which cuts them out byte for byte, both take a file's
// channels, frames, sample size, frame width, compression type and the place
// of its chunks from here, so that the files they accept and where a frame
// ends cannot differ between them.
#pragma once

#include <array>
#include <cstdint>

#include "common/four_cc.h"

namespace aiff {
namespace host {
class HostFile;
}

// The first 32 bytes of the COMM chunk, header included:
//   0..3   "COMM"              4..7   chunk size (18 in AIFF)
//   8..9   channels (s16)      10..13 sample frames (u32)
//   14..15 sample size (s16)   16..25 sample rate, 80-bit extended
//   26..29 compression type (AIFF-C; zero when the chunk has 18 bytes)
//   30..31 start of the AIFF-C compression name (not read)
struct CommonChunkBuffer {
  std::array<uint8_t, 32> bytes{};
};

constexpr uint32_t kCommonId = FourCC("COMM");
// The AIFF-C compression types whose frames are read.
constexpr uint32_t kCompressionNone = FourCC("NONE");
constexpr uint32_t kCompressionFloat32 = FourCC("fl32");

namespace comm {
constexpr std::size_t kSize = 4;
constexpr std::size_t kChannels = 8;
constexpr std::size_t kFrames = 10;
constexpr std::size_t kSampleSize = 14;
constexpr std::size_t kRate = 16;
constexpr std::size_t kCompression = 26;
constexpr uint32_t kAiffChunkSize = 18;
}  // namespace comm

// FindChunk for "COMM" into `buffer`. 0 when found, 1 when the file has no
// COMM chunk, negative when the walk failed. A COMM chunk of 18 bytes reads as
// having no compression type. When found, `chunk_offset` (if given) receives
// the chunk's file offset.
int32_t ReadCommonChunk(host::HostFile& file, CommonChunkBuffer& buffer,
                        int32_t* chunk_offset = nullptr);
constexpr int32_t kCommonChunkMissing = 1;

// How the samples are stored, as the form type and compression type say.
enum class SampleCoding : uint8_t {
  kInteger,      // AIFF, or AIFF-C with no compression type or "NONE"
  kFloat32,      // AIFF-C "fl32"
  kCompressed,   // any other AIFF-C compression: frames of no fixed width
  kUnknownForm,  // a form type other than "AIFF" and "AIFC"
};

// The fields of a COMM chunk, decoded.
struct CommonChunk {
  uint32_t form_type = 0;
  uint32_t chunk_size = 0;
  int32_t channels = 0;  // the signed 16-bit field, widened
  uint32_t frames = 0;
  int32_t sample_size = 0;  // bits; the signed 16-bit field, widened
  double rate = 0.0;
  // The compression type of an AIFF-C chunk; 0 when it has none (AIFF, or an
  // AIFF-C chunk of 18 bytes).
  uint32_t compression = 0;
  SampleCoding coding = SampleCoding::kInteger;
  // (sample size + 7) / 8, or 4 for fl32 whatever the sample size says (some
  // writers put 64 there); 0 when the sample size is 0 or less.
  uint32_t bytes_per_sample = 0;

  // Whether channels and sample size are both above 0, so a frame has a size.
  bool has_frame_size() const { return channels > 0 && sample_size > 0; }
  // Whether frames have a fixed width: uncompressed integers or fl32 with a
  // frame size. Only such frames can be read, or cut out, by their width.
  bool frames_have_width() const {
    return has_frame_size() &&
           (coding == SampleCoding::kInteger || coding == SampleCoding::kFloat32);
  }
  // Whether the rate, as the 32-bit float the host receives, is not 0: a rate
  // of 0 (or one too small for a float) leaves nothing to describe. A NaN
  // rate passes.
  bool has_rate() const { return static_cast<float>(rate) != 0.0f; }
  // Whether get-info describes a file with this chunk (given its sample data
  // is found): frames of a fixed width and a rate.
  bool describable() const { return frames_have_width() && has_rate(); }
  // channels × bytes per sample; 0 without a frame size.
  uint64_t frame_bytes() const {
    return has_frame_size() ? uint64_t{bytes_per_sample} * static_cast<uint32_t>(channels) : 0;
  }
};

// Decodes the first 32 bytes of a COMM chunk (layout above) of a
// file whose form type is `form_type`. Bytes 26..29 are read as the
// compression type only for "AIFC" and only when the chunk is longer than 18
// bytes; in a chunk of 19 to 21 bytes they run on into whatever follows it.
CommonChunk DecodeCommonChunk(const CommonChunkBuffer& buffer, uint32_t form_type);

// Finds the COMM chunk of `file` and decodes it. 0 when the chunk is there
// with every field of an AIFF COMM chunk (size 18 or more);
// kCommonChunkMissing when the file has no COMM chunk or a shorter one;
// negative when the walk failed. `buffer` receives the chunk's first 32 bytes
// and `chunk_offset` (if given) its file offset.
int32_t FindCommonChunk(host::HostFile& file, uint32_t form_type, CommonChunkBuffer& buffer,
                        CommonChunk& common, int32_t* chunk_offset = nullptr);

}  // namespace aiff
