// mirvane's small-block allocator: the heap behind every UTF-16 string that
// crosses into the host libraries.
#pragma once

#include <cstddef>
#include <new>

#include "tarn/export.h"

namespace mirvane::utility {

class TARN_API SmallBlockAllocator {
 public:
  // Returns a block of at least `bytes` bytes, or null when none is left.
  static void* Allocate(std::size_t bytes);
  // Returns a block; `bytes` must be the count that Allocate was given.
  static void Dispose(void* block, std::size_t bytes);
};

// Standard-library allocator over SmallBlockAllocator, so that strings can keep
// their storage there.
template <class T>
struct SmallBlockStdAllocator {
  using value_type = T;

  SmallBlockStdAllocator() noexcept = default;
  template <class U>
  SmallBlockStdAllocator(const SmallBlockStdAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = SmallBlockAllocator::Allocate(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    SmallBlockAllocator::Dispose(block, n * sizeof(T));
  }

  template <class U>
  bool operator==(const SmallBlockStdAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace mirvane::utility
