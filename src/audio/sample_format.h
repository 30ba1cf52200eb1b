// Encodings of raw samples, and the one table that says, for each code that
// converts, its width and its converters on every processor level. The width
// lookup, the dispatch (convert.cpp) and the kernel tests all read the table:
// a new code is a new row (and its kernels).
#pragma once

#include <array>
#include <cstdint>

#include "audio/convert_portable.h"
#include "audio/convert_x86.h"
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

struct SampleFormat {
  uint32_t code;
  const char* name;
  uint32_t width;  // bytes of one raw sample
  // The reference: plain C++ with the contract of convert.h.
  Converter portable;
  // Vector kernels with the same bits, or null where the set has none.
  const FormatKernels* ssse3;
  const FormatKernels* avx2;
};

#if AIFF_HAVE_X86_KERNELS
#define AIFF_X86_KERNELS(name) &x86::k##name##Ssse3, &x86::k##name##Avx2
#else
#define AIFF_X86_KERNELS(name) nullptr, nullptr
#endif

inline constexpr std::array<SampleFormat, 11> kSampleFormats = {{
    {FormatSignedInt8, "SignedInt8", 1, portable::ConvertSignedInt8, AIFF_X86_KERNELS(SignedInt8)},
    {FormatUnsignedInt8, "UnsignedInt8", 1, portable::ConvertUnsignedInt8,
     AIFF_X86_KERNELS(UnsignedInt8)},
    {FormatInt16Little, "Int16Little", 2, portable::ConvertInt16Little,
     AIFF_X86_KERNELS(Int16Little)},
    {FormatInt24Little, "Int24Little", 3, portable::ConvertInt24Little,
     AIFF_X86_KERNELS(Int24Little)},
    {FormatInt32Little, "Int32Little", 4, portable::ConvertInt32Little,
     AIFF_X86_KERNELS(Int32Little)},
    {FormatFloat32Little, "Float32Little", 4, portable::ConvertFloat32Little,
     AIFF_X86_KERNELS(Float32Little)},
    {FormatFloat64Little, "Float64Little", 8, portable::ConvertFloat64Little,
     AIFF_X86_KERNELS(Float64Little)},
    {FormatInt16Big, "Int16Big", 2, portable::ConvertInt16Big, AIFF_X86_KERNELS(Int16Big)},
    {FormatInt24Big, "Int24Big", 3, portable::ConvertInt24Big, AIFF_X86_KERNELS(Int24Big)},
    {FormatInt32Big, "Int32Big", 4, portable::ConvertInt32Big, AIFF_X86_KERNELS(Int32Big)},
    {FormatFloat32Big, "Float32Big", 4, portable::ConvertFloat32Big, AIFF_X86_KERNELS(Float32Big)},
}};

#undef AIFF_X86_KERNELS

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
