// Encodings of raw samples. The same numbers go to the host in the audio
// description.
#pragma once

#include <cstdint>

namespace aiff {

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

// Bytes of one raw sample of a code that converts, else 0.
constexpr uint32_t SampleWidth(uint32_t code) noexcept {
  switch (code) {
    case FormatSignedInt8:
    case FormatUnsignedInt8:
      return 1;
    case FormatInt16Little:
    case FormatInt16Big:
      return 2;
    case FormatInt24Little:
    case FormatInt24Big:
      return 3;
    case FormatInt32Little:
    case FormatFloat32Little:
    case FormatInt32Big:
    case FormatFloat32Big:
      return 4;
    case FormatFloat64Little:
      return 8;
    default:
      return 0;
  }
}

}  // namespace aiff
