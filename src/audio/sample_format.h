// Encodings of raw samples, and the one list of the codes that convert: for
// each its width, byte order and finish, from which its vector kernels are
// made (convert_ssse3.cpp, convert_avx2.cpp), and its portable converter.
// The width lookup, the dispatch (convert.cpp), the kernel sets and the
// kernel tests all read the list: a new code is its enum value, its row and
// its portable loop.
#pragma once

#include <array>
#include <cstdint>

#include "audio/convert_portable.h"
#include "audio/kernel_types.h"

namespace aiff {

// The same numbers go to the host in the audio description.
enum SampleFormatCode : uint32_t {
  FormatSignedInt8 = 1,     // signed 8-bit
  FormatUnsignedInt8 = 2,   // unsigned 8-bit, 128 is the zero level
  FormatInt16Little = 3,    // signed 16-bit, little-endian
  FormatInt24Little = 4,    // signed 24-bit, little-endian
  FormatInt32Little = 5,    // signed 32-bit, little-endian
  FormatFloat32Little = 6,  // IEEE 754 single, little-endian
  FormatFloat64Little = 7,  // IEEE 754 double, little-endian
  FormatInt16Big = 8,       // signed 16-bit, big-endian
  FormatInt24Big = 9,       // signed 24-bit, big-endian
  FormatInt32Big = 10,      // signed 32-bit, big-endian
  FormatFloat32Big = 11,    // IEEE 754 single, big-endian
  FormatOpaque = 12,        // not converted: blocks are delivered as silence
  FormatUnsupported = 14,   // no code fits; reported, never stored in a handler
};

// The order of a sample's bytes in the file. A one-byte sample has none; its
// rows say big-endian, as AIFF is.
enum class ByteOrder { kLittle, kBig };

// What a sample's value, its bytes read in their order, becomes.
enum class Finish {
  kSigned,  // a signed integer, scaled so that -full scale is -1.0
  kOffset,  // an unsigned integer whose midpoint (128 for 8 bits) is zero, scaled the same
  kFloat,   // an IEEE 754 value of the width: 4 bytes keep their bits, 8 round to nearest
};

struct SampleFormat {
  uint32_t code;
  const char* name;
  uint32_t width;  // bytes of one raw sample
  ByteOrder order;
  Finish finish;
  // The reference: plain C++ with the contract of convert.h. Every kernel made
  // from the row gives its bits.
  Converter portable;
};

inline constexpr auto kSampleFormats = std::to_array<SampleFormat>({
    {FormatSignedInt8, "SignedInt8", 1, ByteOrder::kBig, Finish::kSigned,
     portable::ConvertSignedInt8},
    {FormatUnsignedInt8, "UnsignedInt8", 1, ByteOrder::kBig, Finish::kOffset,
     portable::ConvertUnsignedInt8},
    {FormatInt16Little, "Int16Little", 2, ByteOrder::kLittle, Finish::kSigned,
     portable::ConvertInt16Little},
    {FormatInt24Little, "Int24Little", 3, ByteOrder::kLittle, Finish::kSigned,
     portable::ConvertInt24Little},
    {FormatInt32Little, "Int32Little", 4, ByteOrder::kLittle, Finish::kSigned,
     portable::ConvertInt32Little},
    {FormatFloat32Little, "Float32Little", 4, ByteOrder::kLittle, Finish::kFloat,
     portable::ConvertFloat32Little},
    {FormatFloat64Little, "Float64Little", 8, ByteOrder::kLittle, Finish::kFloat,
     portable::ConvertFloat64Little},
    {FormatInt16Big, "Int16Big", 2, ByteOrder::kBig, Finish::kSigned, portable::ConvertInt16Big},
    {FormatInt24Big, "Int24Big", 3, ByteOrder::kBig, Finish::kSigned, portable::ConvertInt24Big},
    {FormatInt32Big, "Int32Big", 4, ByteOrder::kBig, Finish::kSigned, portable::ConvertInt32Big},
    {FormatFloat32Big, "Float32Big", 4, ByteOrder::kBig, Finish::kFloat,
     portable::ConvertFloat32Big},
});

// Rows the kernels can be made from: integers of 1 to 4 bytes, floats of 4
// or 8, each code once.
constexpr bool RowsAreSound(const decltype(kSampleFormats)& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SampleFormat& row = rows[i];
    const bool width_fits = row.finish == Finish::kFloat ? row.width == 4 || row.width == 8
                                                         : row.width >= 1 && row.width <= 4;
    if (!width_fits) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].code == row.code) return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(kSampleFormats));

// The row of a code that converts, else null (FormatOpaque, unknown codes).
constexpr const SampleFormat* FindFormat(uint32_t code) noexcept {
  for (const SampleFormat& format : kSampleFormats) {
    if (format.code == code) return &format;
  }
  return nullptr;
}

// Bytes of one raw sample of a code that converts, else 0.
constexpr uint32_t SampleWidth(uint32_t code) noexcept {
  const SampleFormat* format = FindFormat(code);
  return format == nullptr ? 0 : format->width;
}

}  // namespace aiff
