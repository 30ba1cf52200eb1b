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
// A chunk list longer than this is not walked to its end.
constexpr int kMaxChunks = 100000;

uint32_t Big32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

uint16_t Big16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// Reads `count` bytes at `offset`; false unless all of them arrived.
bool ReadAt(std::ifstream& in, uint64_t offset, uint8_t* out, std::size_t count) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
  return in.gcount() == static_cast<std::streamsize>(count);
}

}  // namespace

HeaderFields ReadHeaderFields(const std::filesystem::path& path) {
  HeaderFields header;
  std::ifstream in(path, std::ios::binary);
  if (!in) return header;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<uint64_t>(in.tellg());

  std::array<uint8_t, 12> form{};
  if (!ReadAt(in, 0, form.data(), form.size()) || Big32(form.data()) != kFormId) return header;
  header.form = true;
  header.form_type = Big32(form.data() + 8);

  uint64_t offset = 12;
  for (int chunk = 0; chunk < kMaxChunks && offset + 8 <= end; ++chunk) {
    std::array<uint8_t, 8> head{};
    if (!ReadAt(in, offset, head.data(), head.size())) break;
    const uint32_t size = Big32(head.data() + 4);
    if (Big32(head.data()) == kCommId) {
      // Only as much as the chunk and the file hold.
      const uint64_t available =
          std::min<uint64_t>({uint64_t{size}, end - offset - 8, uint64_t{kCommName + 256}});
      std::vector<uint8_t> data(static_cast<std::size_t>(available));
      if (!ReadAt(in, offset + 8, data.data(), data.size())) break;
      if (data.size() < kCommAiffBytes) break;
      header.comm = true;
      header.channels = static_cast<int16_t>(Big16(&data[kCommChannels]));
      header.frames = Big32(&data[kCommFrames]);
      header.sample_size = static_cast<int16_t>(Big16(&data[kCommSampleSize]));
      if (header.form_type == kAifc && data.size() >= kCommName) {
        header.compression = Big32(&data[kCommCompression]);
        if (data.size() > kCommName) {
          const std::size_t length = std::min<std::size_t>(data[kCommName], data.size() - 23);
          header.compression_name.assign(reinterpret_cast<const char*>(&data[kCommName + 1]),
                                         length);
        }
      }
      break;
    }
    offset += 8 + uint64_t{size} + (size & 1u);
  }
  return header;
}

std::string ContainerName(const HeaderFields& header) {
  if (!header.form) return "";
  return FourCcText(header.form_type);
}

std::optional<uint32_t> BytesPerSample(const HeaderFields& header) {
  if (!header.comm || header.sample_size <= 0) return std::nullopt;
  const auto whole_bytes = static_cast<uint32_t>((header.sample_size + 7) / 8);
  if (header.form_type == kAiff) return whole_bytes;
  if (header.form_type != kAifc) return std::nullopt;
  const uint32_t compression = header.compression.value_or(kNone);
  if (compression == kNone || compression == 0) return whole_bytes;
  if (compression == kFloat32) return 4;
  return std::nullopt;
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
    if (known.code == compression) return known.text;
  }
  return "";
}

std::string CompressionText(const HeaderFields& header) {
  if (!header.compression) return "none";
  const uint32_t code = *header.compression;
  std::string text = "'" + FourCcText(code) + "'";
  std::string description = CompressionDescription(code);
  if (description.empty() && !header.compression_name.empty()) {
    description = "the file calls it \"" + header.compression_name + "\"";
  }
  if (!description.empty()) text += " (" + description + ")";
  return text;
}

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
  return "";
}

}  // namespace importhost
