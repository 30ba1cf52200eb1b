// Loads and stores of host-record fields. Host records are packed and their
// fields unaligned, so every access is a byte copy at a named offset; host
// memory is never cast to a struct.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace aiff::host {

template <class T>
inline T Load(const void* record, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

template <class T>
inline void Store(void* record, std::size_t offset, T value) noexcept {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

inline void* LoadPointer(const void* record, std::size_t offset) noexcept {
  return Load<void*>(record, offset);
}

// Host records are little-endian, and Load and Store copy their bytes as they
// lie: that is right only on a little-endian target, as both targets are.
static_assert(std::endian::native == std::endian::little,
              "host-record fields are copied without a byte swap");
static_assert(sizeof(void*) == 8, "the host records hold 64-bit pointers");

}  // namespace aiff::host
