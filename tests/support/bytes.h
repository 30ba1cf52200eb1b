// Byte strings in the tests: a ramp that shows a copy from a wrong offset,
// slices and joins, big-endian fields, and an equality that reports where two
// files first differ instead of printing them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "aiff_writer.h"

namespace aiff_test {

// `count` bytes in which neighbours differ and the pattern repeats only every
// 251 bytes, so that a copy from a wrong offset shows.
inline aiffwriter::Bytes Ramp(std::size_t count, uint8_t seed = 0) {
  aiffwriter::Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return bytes;
}

inline aiffwriter::Bytes Slice(const aiffwriter::Bytes& bytes, std::size_t offset,
                               std::size_t count) {
  return aiffwriter::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

inline aiffwriter::Bytes Join(aiffwriter::Bytes head, const aiffwriter::Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

inline aiffwriter::Bytes Text(const std::string& text) {
  return aiffwriter::Bytes(text.begin(), text.end());
}

inline uint32_t Big32(const aiffwriter::Bytes& bytes, std::size_t offset) {
  return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
         uint32_t{bytes.at(offset + 2)} << 8 | uint32_t{bytes.at(offset + 3)};
}

inline aiffwriter::Bytes BigEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Byte equality that reports the sizes and the first differing offset rather
// than printing two files.
inline ::testing::AssertionResult SameBytes(const aiffwriter::Bytes& actual,
                                            const aiffwriter::Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  auto at = [](const aiffwriter::Bytes& bytes, std::size_t i) {
    return i < bytes.size() ? std::to_string(bytes[i]) : std::string("end");
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; first difference at "
         << first << ": " << at(actual, first) << " instead of " << at(expected, first);
}

}  // namespace aiff_test
