// Four-character codes: chunk IDs, form and compression types in AIFF files,
// and the file type and importer codes of the host's records and resources.
#pragma once

#include <cstdint>

namespace aiff {

// A four-character code as the value of its four bytes read big-endian: the
// first character is the most significant byte. AIFF files store it so; host
// records store the same value little-endian.
constexpr uint32_t FourCC(const char (&code)[5]) noexcept {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

}  // namespace aiff
