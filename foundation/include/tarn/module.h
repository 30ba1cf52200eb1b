// The module object, its counted reference and the foundation allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarn/export.h"

namespace Tarn {

class TARN_API Allocator {
 public:
  static void* Allocate(std::size_t bytes);
  static void Dispose(void* block, std::size_t bytes);
};

class TARN_API AtomicValue {
 public:
  // Atomically adds one / subtracts one and returns the new value.
  static int32_t Increment(int32_t* value);
  static int32_t Decrement(int32_t* value);
};

// A counted pointer: `count` is a 4-byte count from Tarn::Allocator shared by
// every holder; the holder that brings it to zero deletes the object and
// returns the count's storage.
template <class T>
class ObjectPtr {
 public:
  constexpr ObjectPtr() noexcept = default;
  ObjectPtr(const ObjectPtr&) = delete;
  ObjectPtr& operator=(const ObjectPtr&) = delete;
  ~ObjectPtr() { Release(); }

  // Takes over a reference that the caller already counted.
  void Adopt(int32_t* count, T* object) noexcept {
    Release();
    count_ = count;
    object_ = object;
  }

  void Release() noexcept {
    if (count_ == nullptr) return;
    int32_t* count = count_;
    T* object = object_;
    count_ = nullptr;
    object_ = nullptr;
    if (AtomicValue::Decrement(count) != 0) return;
    delete object;
    Allocator::Dispose(count, sizeof(int32_t));
  }

  int32_t* count() const noexcept { return count_; }
  T* get() const noexcept { return object_; }

 private:
  int32_t* count_ = nullptr;
  T* object_ = nullptr;
};

class TARN_API Module {
 public:
  virtual ~Module();

  // Creates the module object of the library at `instance` and fills
  // `reference` with it and a count of 1. Negative on failure.
  static int32_t Create(void* instance, ObjectPtr<Module>& reference);

 protected:
  explicit Module(void* instance);

 private:
  void* instance_;
};

}  // namespace Tarn
