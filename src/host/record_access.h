// Loads and stores of host-record fields. Host records are packed and their
// fields unaligned, so every access is a byte copy at a named offset; host
// memory is never cast to a struct.
#pragma once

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

// Host records are little-endian; so are both targets of this plug-in.
static_assert(sizeof(void*) == 8, "the host records hold 64-bit pointers");

}  // namespace aiff::host
