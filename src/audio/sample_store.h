// Stores into the host's channel buffers. A host may place them at any
// address, a multiple of 4 or not (packed records, buffers cut from bytes),
// so every store here is a byte copy: the compiler then assumes no alignment
// of its own, and on x86 a copy of 4 bytes is the same single store, scalar
// or in a vectorised loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace aiff {

// Entry `index` of `out` := `value`, whose 4 bytes (a float's or its bits)
// are copied as they are.
template <class T>
inline void StoreSample(float* out, std::size_t index, const T& value) {
  static_assert(sizeof(T) == sizeof(float), "an entry is 4 bytes");
  std::memcpy(reinterpret_cast<unsigned char*>(out) + index * sizeof(float), &value, sizeof value);
}

// Entries [0, count) of `out` := +0.0, whose bits are all zero; `count` is
// at least 1.
inline void StoreSilence(float* out, std::size_t count) {
  std::memset(out, 0, count * sizeof(float));
}

}  // namespace aiff
