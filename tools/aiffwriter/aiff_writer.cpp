/*
 * Assembles AIFF and AIFF-C files in memory as big-endian bytes. The encoders turn numbers into
 * byte strings, the CommonData functions lay out the COMM fields with them, and AiffBuilder
 * appends chunks to one body in call order. Build() adds the FORM header last, since its default
 * size depends on the whole body. MakePcmFile runs that path on generated samples, and two file
 * functions move finished bytes to and from disk.
 */
#include "aiff_writer.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace aiffwriter {
namespace {

// Emits the low `bytes` bytes, highest first, and drops anything above them: 0xFFFFFFFE in 2 bytes
// gives FF FE.
void PutBig(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An ID takes four bytes whatever its length: "AB" gains two spaces, and characters past the
// fourth are dropped.
void PutId(Bytes& out, const std::string& id) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(i < static_cast<int>(id.size()) ? static_cast<uint8_t>(id[static_cast<size_t>(i)])
                                                  : ' ');
  }
}

}  // namespace

std::array<uint8_t, 10> EncodeExtended(double value) {
  std::array<uint8_t, 10> out{};
  // Zero has no leading 1 bit to normalise, so it is all zero bytes, with only the sign bit set
  // for -0.0.
  if (value == 0.0) {
    if (std::signbit(value)) out[0] = 0x80;
    return out;
  }
  const bool negative = value < 0;
  double magnitude = std::fabs(value);
  uint16_t exponent;
  uint64_t significand;
  if (std::isinf(magnitude)) {
    exponent = 0x7FFF;
    significand = uint64_t{1} << 63;
  } else if (std::isnan(value)) {
    exponent = 0x7FFF;
    significand = uint64_t{3} << 62;
  } else {
    int e = 0;
    const double fraction = std::frexp(magnitude, &e);  // [0.5, 1)
    // The fraction is half of the 1.x form the format uses, hence e - 1 before the bias. For
    // 44100, e is 16 and the exponent 16398 (0x400E).
    exponent = static_cast<uint16_t>(e - 1 + 16383);
    // A fraction below 1 keeps the product below 2^64, and one of at least 0.5 sets the top bit,
    // which this format stores explicitly. 44100 gives AC 44 and six zero bytes.
    significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
  }
  out[0] = static_cast<uint8_t>((negative ? 0x80 : 0) | (exponent >> 8));
  out[1] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 8; ++i)
    out[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(significand >> (56 - 8 * i));
  return out;
}

Bytes EncodeBigEndian(const std::vector<int32_t>& values, uint32_t bytes_per_sample) {
  if (bytes_per_sample < 1 || bytes_per_sample > 4) throw std::invalid_argument("sample width");
  Bytes out;
  out.reserve(values.size() * bytes_per_sample);
  for (int32_t v : values)
    PutBig(out, static_cast<uint32_t>(v), static_cast<int>(bytes_per_sample));
  return out;
}

Bytes EncodeFloat32Big(const std::vector<float>& values) {
  Bytes out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    uint32_t u;
    // Copies the bit pattern, where a cast would convert the number: 1.0f comes out as 3F 80 00
    // 00.
    std::memcpy(&u, &v, sizeof u);
    PutBig(out, u, 4);
  }
  return out;
}

Bytes CommonDataRawRate(int16_t channels, uint32_t frames, int16_t sample_size,
                        const std::array<uint8_t, 10>& rate) {
  Bytes out;
  PutBig(out, static_cast<uint16_t>(channels), 2);
  PutBig(out, frames, 4);
  PutBig(out, static_cast<uint16_t>(sample_size), 2);
  out.insert(out.end(), rate.begin(), rate.end());
  return out;
}

Bytes CommonData(int16_t channels, uint32_t frames, int16_t sample_size, double rate) {
  return CommonDataRawRate(channels, frames, sample_size, EncodeExtended(rate));
}

Bytes CommonDataC(int16_t channels, uint32_t frames, int16_t sample_size, double rate,
                  const std::string& compression, const std::string& name) {
  Bytes out = CommonData(channels, frames, sample_size, rate);
  PutId(out, compression);
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The count byte is part of the padded length: 14 characters make 15 bytes and need a pad, and
  // an empty name becomes two zero bytes.
  if ((name.size() + 1) % 2 != 0) out.push_back(0);
  return out;
}

AiffBuilder::AiffBuilder(std::string form_type) : form_type_(std::move(form_type)) {}

AiffBuilder& AiffBuilder::Chunk(const std::string& id, const Bytes& data,
                                std::optional<uint32_t> size_override, bool pad) {
  PutId(body_, id);
  // The override changes this field alone: the data still go out in full and padding follows their
  // real length. The pad byte is not counted in the size.
  PutBig(body_, size_override.value_or(static_cast<uint32_t>(data.size())), 4);
  body_.insert(body_.end(), data.begin(), data.end());
  if (pad && data.size() % 2 != 0) body_.push_back(0);
  return *this;
}

AiffBuilder& AiffBuilder::Comm(int16_t channels, uint32_t frames, int16_t sample_size,
                               double rate) {
  return Chunk("COMM", CommonData(channels, frames, sample_size, rate));
}

AiffBuilder& AiffBuilder::CommC(int16_t channels, uint32_t frames, int16_t sample_size, double rate,
                                const std::string& compression, const std::string& name) {
  return Chunk("COMM", CommonDataC(channels, frames, sample_size, rate, compression, name));
}

AiffBuilder& AiffBuilder::Ssnd(const Bytes& samples, uint32_t offset, uint32_t block_size) {
  Bytes data;
  PutBig(data, offset, 4);
  PutBig(data, block_size, 4);
  // The filler is part of the chunk's data and so of its size; `block_size` is only recorded and
  // aligns nothing here.
  data.insert(data.end(), offset, 0xA5);
  data.insert(data.end(), samples.begin(), samples.end());
  return Chunk("SSND", data);
}

AiffBuilder& AiffBuilder::Raw(const Bytes& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

AiffBuilder& AiffBuilder::FormSize(uint32_t size) {
  form_size_ = size;
  return *this;
}

AiffBuilder& AiffBuilder::FormId(const std::string& id) {
  form_id_ = id;
  return *this;
}

Bytes AiffBuilder::Build() const {
  Bytes out;
  PutId(out, form_id_);
  // The default counts the form type's 4 bytes and the body, but not the 8 bytes of ID and size
  // before them.
  PutBig(out, form_size_.value_or(static_cast<uint32_t>(4 + body_.size())), 4);
  PutId(out, form_type_);
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

int32_t TestSample(uint32_t frame, uint32_t channel, int bits) {
  // A mix of a ramp over the whole range and a few fixed extremes, so that
  // every block holds the most negative and most positive values.
  const uint32_t width = (static_cast<uint32_t>(bits) + 7) / 8 * 8;
  const uint64_t levels = uint64_t{1} << bits;
  // The products are taken in 64 bits, so a large frame number does not wrap before the modulo.
  uint64_t index = (uint64_t{frame} * 7919u + uint64_t{channel} * 104729u) % levels;
  if (frame % 97 == 0) index = 0;
  // Frames divisible by both 97 and 89, such as 0 and 8633, meet both tests; the later one wins
  // and they get the largest value.
  if (frame % 89 == 0) index = levels - 1;
  const int64_t value = static_cast<int64_t>(index) - static_cast<int64_t>(levels / 2);
  // Moves the value to the top of its whole bytes: 12 bits in 16 are multiplied by 16, giving
  // -32768 to 32752.
  return static_cast<int32_t>(value * (int64_t{1} << (width - static_cast<uint32_t>(bits))));
}

Bytes MakePcmFile(int16_t channels, uint32_t frames, int16_t bits, double rate, bool aifc) {
  const auto width = static_cast<uint32_t>((bits + 7) / 8);
  std::vector<int32_t> values;
  values.reserve(size_t{frames} * static_cast<size_t>(channels));
  // Frames outside and channels inside give the interleaved order in which the samples are stored.
  for (uint32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c)
      values.push_back(TestSample(f, static_cast<uint32_t>(c), bits));
  }
  // COMM states `bits` while the samples take `width` whole bytes: 12-bit audio is declared as 12
  // but stored in 2 bytes each.
  AiffBuilder builder(aifc ? "AIFC" : "AIFF");
  if (aifc) {
    builder.Chunk("FVER", {0xA2, 0x80, 0x51, 0x40});
    builder.CommC(channels, frames, bits, rate, "NONE", "not compressed");
  } else {
    builder.Comm(channels, frames, bits, rate);
  }
  builder.Ssnd(EncodeBigEndian(values, width));
  return builder.Build();
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream-buffer iterators hand over raw bytes; a formatted istream_iterator would skip those
  // that look like whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace aiffwriter
