// Byte order of AIFF fields. Every integer in an AIFF file is big-endian; the
// file side reads them with these swaps over a native load.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace aiff {

constexpr uint16_t SwapBytes16(uint16_t value) noexcept {
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

constexpr uint32_t SwapBytes32(uint32_t value) noexcept {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// Big-endian fields of a byte buffer read from the file: a native load, then a
// swap, which is right only on a little-endian target.
static_assert(std::endian::native == std::endian::little,
              "big-endian fields are read as a swapped native load");
inline uint16_t LoadBig16(const uint8_t* bytes) noexcept {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return SwapBytes16(value);
}

inline uint32_t LoadBig32(const uint8_t* bytes) noexcept {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return SwapBytes32(value);
}

inline void StoreBig32(uint8_t* bytes, uint32_t value) noexcept {
  const uint32_t swapped = SwapBytes32(value);
  std::memcpy(bytes, &swapped, sizeof swapped);
}

}  // namespace aiff
