/*
 * Reads the first 12 bytes and the COMM chunk of an AIFF or AIFF-C file, and answers questions
 * about the file from those fields. ReadHeaderFields fills a HeaderFields and returns early
 * wherever the file gives out, leaving the remaining members at their defaults. The functions
 * after it work on that struct without touching the file, so they test form_header, comm or the
 * optional compression before relying on a value. BytesPerSample feeds ExpectedFormat, which feeds
 * Agrees; CompressionText and HeaderProblem turn the same fields into message text.
 */
#include "aiff_header.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "host.h"

namespace importhost {
namespace {

constexpr uint32_t kFormId = FourCc("FORM");
constexpr uint32_t kCommId = FourCc("COMM");
constexpr uint32_t kAiff = FourCc("AIFF");
constexpr uint32_t kAifc = FourCc("AIFC");
constexpr uint32_t kNone = FourCc("NONE");
constexpr uint32_t kFloat32 = FourCc("fl32");

// COMM data offsets: channels (2), frames (4), sample size (2), rate (10),
// then in AIFF-C the compression type (4) and its name, a Pascal string.
constexpr std::size_t kCommChannels = 0;
constexpr std::size_t kCommFrames = 2;
constexpr std::size_t kCommSampleSize = 6;
constexpr std::size_t kCommAiffBytes = 18;
constexpr std::size_t kCommCompression = 18;
constexpr std::size_t kCommName = 22;
// The plug-in reads the first 32 bytes of each chunk, header included.
constexpr std::size_t kCommRead = 32;

uint16_t Big16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// Reads up to `count` bytes at `offset`; returns how many arrived.
std::size_t ReadAt(std::ifstream& in, uint64_t offset, uint8_t* out, std::size_t count) {
  // A short read near the end of the file leaves the stream's fail bit set, and the next seek
  // would then fail; clearing first keeps each read independent of the last.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return 0;
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(in.gcount());
}

// Whether a walk of the chunk headers from byte 12 meets an SSND chunk.
bool HasSoundData(std::ifstream& in, uint64_t end) {
  constexpr uint32_t kSsndId = FourCc("SSND");
  std::array<uint8_t, 8> head{};
  // An offset grows by at least 8 per turn, so the walk ends even over chunks of size 0.
  for (uint64_t offset = 12; offset + head.size() <= end && offset <= UINT32_MAX;) {
    if (ReadAt(in, offset, head.data(), head.size()) < head.size()) return false;
    if (Big32(head.data()) == kSsndId) return true;
    const uint32_t size = Big32(head.data() + 4);
    // Chunks start on even offsets, so an odd size is followed by a pad byte: size 5 at offset 12
    // leads to 12 + 8 + 5 + 1 = 26. The sum is 64-bit, so a size near 4 GiB does not wrap.
    offset += 8 + uint64_t{size} + (size & 1u);
  }
  return false;
}

}  // namespace

uint32_t Big32(const uint8_t* bytes) {
  // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

HeaderFields ReadHeaderFields(const std::filesystem::path& path) {
  HeaderFields header;
  std::ifstream in(path, std::ios::binary);
  if (!in) return header;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<uint64_t>(in.tellg());

  std::array<uint8_t, 12> form{};
  if (ReadAt(in, 0, form.data(), form.size()) < form.size()) return header;
  header.id = Big32(form.data());
  header.form = header.id == kFormId;
  header.form_header = true;
  header.form_type = Big32(form.data() + 8);
  header.ssnd = HasSoundData(in, end);

  // The walk: one 32-byte read per chunk header. A read that comes back
  // short is the end of the file, where a chunk is found only when it
  // arrived whole. Offsets are 32-bit: the walk ends before one would pass
  // 4 GiB.
  std::array<uint8_t, kCommRead> comm{};
  uint64_t offset = 12;
  for (;;) {
    // Clears what the previous chunk left, because a short read fills just part of the buffer. An
    // AIFF-C COMM chunk of 20 bytes ending the file yields 28 bytes, and the last two bytes of its
    // compression type then read as zero.
    comm.fill(0);
    const std::size_t got = ReadAt(in, offset, comm.data(), comm.size());
    const uint32_t size = got >= 8 ? Big32(comm.data() + 4) : 0;
    const bool is_comm = got >= 8 && Big32(comm.data()) == kCommId;
    if (got < comm.size()) {
      // A plain 18-byte COMM chunk that ends the file gives got = 26, and 8 + 18 <= 26 accepts it;
      // one byte fewer and it counts as absent.
      if (is_comm && 8 + uint64_t{size} <= got) break;
      return header;
    }
    if (is_comm) break;
    offset += 8 + uint64_t{size} + (size & 1u);
    if (offset > UINT32_MAX || offset >= end) return header;
  }
  // Found at 2 GiB or beyond, or too short for its fields: the plug-in reads
  // no COMM chunk there.
  const uint32_t size = Big32(comm.data() + 4);
  if (offset > INT32_MAX || size < kCommAiffBytes) return header;
  header.comm = true;
  header.comm_size = size;
  const uint8_t* data = comm.data() + 8;
  // The cast keeps the sign, so a stored 0xFFFF becomes -1 and the <= 0 tests further down refuse
  // it.
  header.channels = static_cast<int16_t>(Big16(data + kCommChannels));
  header.frames = Big32(data + kCommFrames);
  header.sample_size = static_cast<int16_t>(Big16(data + kCommSampleSize));
  // Compression stays unset for plain AIFF and for an AIFF-C chunk of exactly 18 bytes;
  // BytesPerSample treats unset as NONE.
  if (header.form_type != kAifc || size == kCommAiffBytes) return header;
  // The 4 bytes after the rate, even when the chunk ends inside them (what
  // follows it then fills them, as the plug-in reads them).
  header.compression = Big32(data + kCommCompression);
  // Both conditions also guard the subtractions below, which are unsigned and would wrap to huge
  // counts.
  if (size > kCommName && offset + 8 + kCommName < end) {
    std::array<uint8_t, 256> name{};
    // The name is bounded by the chunk, by the file and by 256, a length byte plus the 255
    // characters it can count. A chunk of 38 bytes leaves 38 - 22 = 16.
    const std::size_t available =
        std::min<uint64_t>({uint64_t{size} - kCommName, end - offset - 8 - kCommName, 256});
    const std::size_t name_got = ReadAt(in, offset + 8 + kCommName, name.data(), available);
    if (name_got > 0) {
      // The length byte is not taken at its word: if it says 200 but 16 bytes arrived, the name is
      // the 15 that follow it.
      const std::size_t length = std::min<std::size_t>(name[0], name_got - 1);
      header.compression_name.assign(reinterpret_cast<const char*>(name.data() + 1), length);
    }
  }
  return header;
}

std::string ContainerName(const HeaderFields& header) {
  if (!header.form_header) return "";
  return FourCcText(header.form_type);
}

std::optional<uint32_t> BytesPerSample(const HeaderFields& header) {
  if (!header.comm || header.sample_size <= 0) return std::nullopt;
  // Rounds up to whole bytes: 8 bits give 1, 12 give 2, 24 give 3.
  const auto whole_bytes = static_cast<uint32_t>((header.sample_size + 7) / 8);
  if (header.form_type == kAiff) return whole_bytes;
  if (header.form_type != kAifc) return std::nullopt;
  const uint32_t compression = header.compression.value_or(kNone);
  if (compression == kNone || compression == 0) return whole_bytes;
  // The sample size field plays no part in the width here, though it must still be positive to get
  // this far.
  if (compression == kFloat32) return 4;
  return std::nullopt;
}

std::optional<uint32_t> ExpectedFormat(const HeaderFields& header) {
  if (!header.comm || header.channels <= 0 || header.sample_size <= 0) return std::nullopt;
  // Tested before the width, since fl32 and 32-bit integers both take 4 bytes and the switch could
  // not tell them apart. An unset compression compares unequal.
  if (header.form_type == kAifc && header.compression == kFloat32) return kFormatFloat32Big;
  const std::optional<uint32_t> bytes = BytesPerSample(header);
  if (!bytes) return std::nullopt;
  switch (*bytes) {
    case 1:
      return kFormatSignedInt8;
    case 2:
      return kFormatInt16Big;
    case 3:
      return kFormatInt24Big;
    case 4:
      return kFormatInt32Big;
    default:
      // Wider samples, such as 40 bits in 5 bytes, get a format code of their own rather than no
      // value, so Agrees can still match them.
      return kFormatUnsupported;
  }
}

bool Agrees(const HeaderFields& header, uint32_t described_format) {
  const std::optional<uint32_t> expected = ExpectedFormat(header);
  // A header with no expected format agrees with nothing, whatever code is passed.
  return expected && *expected == described_format;
}

std::string CompressionDescription(uint32_t compression) {
  struct Known {
    uint32_t code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {FourCc("NONE"), "not compressed"},
      {FourCc("fl32"), "32-bit big-endian float"},
      {FourCc("sowt"), "little-endian PCM"},
      {FourCc("twos"), "big-endian PCM (QuickTime)"},
      {FourCc("raw "), "unsigned 8-bit PCM"},
      {FourCc("ulaw"), "8-bit mu-law (G.711)"},
      {FourCc("alaw"), "8-bit A-law (G.711)"},
      {FourCc("ima4"), "IMA 4:1 ADPCM"},
      {FourCc("fl64"), "64-bit big-endian float"},
      {FourCc("FL32"), "32-bit float under an upper-case code; only fl32 is read"},
      {FourCc("FL64"), "64-bit float under an upper-case code"},
      {FourCc("in24"), "24-bit integer PCM (QuickTime)"},
      {FourCc("in32"), "32-bit integer PCM (QuickTime)"},
      {FourCc("MAC3"), "MACE 3:1"},
      {FourCc("MAC6"), "MACE 6:1"},
      {FourCc("GSM "), "GSM 06.10"},
  };
  for (const Known& known : kKnown) {
    // The whole code is compared, so case and trailing spaces count: "fl32" and "FL32" are
    // separate entries, and "raw " needs its space.
    if (known.code == compression) return known.text;
  }
  return "";
}

std::string CompressionText(const HeaderFields& header) {
  // This is for a header without a compression type; a stored NONE code gives "'NONE' (not
  // compressed)" instead.
  if (!header.compression) return "none";
  const uint32_t code = *header.compression;
  std::string text = "'" + FourCcText(code) + "'";
  std::string description = CompressionDescription(code);
  // The table's wording wins over the file's own name, which is used just for codes the table
  // lacks. With neither, the quoted code stands alone.
  if (description.empty() && !header.compression_name.empty()) {
    description = "the file calls it \"" + header.compression_name + "\"";
  }
  if (!description.empty()) text += " (" + description + ")";
  return text;
}

// Returns the first problem found, so the order matters: without the COMM test ahead of them, the
// channel and sample size tests would report the default zeros as if the file held them.
std::string HeaderProblem(const HeaderFields& header) {
  if (!header.form) return "it does not begin with a FORM chunk (not an AIFF file)";
  if (header.form_type != kAiff && header.form_type != kAifc) {
    return "its FORM type '" + FourCcText(header.form_type) + "' is neither AIFF nor AIFC";
  }
  if (!header.comm) return "it has no complete COMM chunk";
  if (header.channels <= 0)
    return "its COMM chunk gives " + std::to_string(header.channels) + " channels";
  if (header.sample_size <= 0) {
    return "its COMM chunk gives a sample size of " + std::to_string(header.sample_size);
  }
  // A file that promises no frames may lack the SSND chunk without this being a problem.
  if (!header.ssnd && header.frames > 0) {
    return "it has no SSND (sound data) chunk, though its COMM chunk promises " +
           std::to_string(header.frames) + " frames";
  }
  return "";
}

}  // namespace importhost
