// A small AIFF and AIFF-C writer for tests, seeds, samples and benchmarks.
// Files are built chunk by chunk, so a caller can state exactly what differs
// from a well-formed file: an odd size, a wrong size, a missing chunk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aiffwriter {

using Bytes = std::vector<uint8_t>;

// The 80-bit IEEE 754 extended encoding of `value`, big-endian, exact for
// every double (the 64-bit significand holds the double's 53 bits).
std::array<uint8_t, 10> EncodeExtended(double value);

// Big-endian two's-complement samples of `bytes_per_sample` bytes (1 to 4);
// each value is the sample's integer, placed left-justified when `bits` is
// less than the width (the low bits of the last byte zero).
Bytes EncodeBigEndian(const std::vector<int32_t>& values, uint32_t bytes_per_sample);
// Big-endian IEEE 754 singles.
Bytes EncodeFloat32Big(const std::vector<float>& values);

// The 18-byte AIFF COMM data (without the chunk header).
Bytes CommonData(int16_t channels, uint32_t frames, int16_t sample_size, double rate);
// The AIFF-C COMM data: the AIFF fields, the compression type and its name as
// a Pascal string padded to an even length.
Bytes CommonDataC(int16_t channels, uint32_t frames, int16_t sample_size, double rate,
                  const std::string& compression, const std::string& name);
// The same with the rate given as its 10 raw bytes.
Bytes CommonDataRawRate(int16_t channels, uint32_t frames, int16_t sample_size,
                        const std::array<uint8_t, 10>& rate);

class AiffBuilder {
 public:
  // `form_type` is "AIFF" or "AIFC" (or anything, to test refusals).
  explicit AiffBuilder(std::string form_type = "AIFF");

  // Appends a chunk: 4-byte ID, 4-byte size (the data's length unless
  // `size_override` is given), the data, and a pad byte after an odd length
  // unless `pad` is false.
  AiffBuilder& Chunk(const std::string& id, const Bytes& data,
                     std::optional<uint32_t> size_override = std::nullopt, bool pad = true);
  AiffBuilder& Comm(int16_t channels, uint32_t frames, int16_t sample_size, double rate);
  AiffBuilder& CommC(int16_t channels, uint32_t frames, int16_t sample_size, double rate,
                     const std::string& compression, const std::string& name = "");
  // An SSND chunk: offset field, block size field, `offset` filler bytes,
  // then the samples.
  AiffBuilder& Ssnd(const Bytes& samples, uint32_t offset = 0, uint32_t block_size = 0);
  // Bytes appended as they are, outside any chunk.
  AiffBuilder& Raw(const Bytes& bytes);
  // Writes this value as the FORM size instead of the true one.
  AiffBuilder& FormSize(uint32_t size);
  // Replaces the "FORM" ID.
  AiffBuilder& FormId(const std::string& id);

  Bytes Build() const;

 private:
  std::string form_id_ = "FORM";
  std::string form_type_;
  Bytes body_;
  std::optional<uint32_t> form_size_;
};

// A whole PCM file: `channels` × `frames` samples of `bits` (1 to 32) bits at
// `rate`, form "AIFF", or "AIFC" with compression "NONE" when `aifc` is set.
// Sample (frame f, channel c) is TestSample(f, c, bits).
Bytes MakePcmFile(int16_t channels, uint32_t frames, int16_t bits, double rate, bool aifc = false);
// A deterministic test signal covering the full range of `bits`-bit values,
// left-justified as AIFF stores them (the low bits of the last byte zero).
int32_t TestSample(uint32_t frame, uint32_t channel, int bits);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

}  // namespace aiffwriter
