// Process-wide objects of the foundation stand-in.
#pragma once

#include <atomic>

namespace foundation_internal {

// The part of every ProcessWide object that the library's unload reaches.
class ProcessWideBase {
 public:
  // Deletes the objects of every ProcessWide made so far. Only for the unload
  // of the library (FreeLibrary): then nothing in the process can call it
  // any more. At process exit they stay, for calls made during exit.
  static void ReleaseAll();

 protected:
  using Deleter = void (*)(ProcessWideBase&);
  constexpr explicit ProcessWideBase(Deleter deleter) : deleter_(deleter) {}
  // Puts this object on the list that ReleaseAll walks, once.
  void Enlist();

 private:
  Deleter deleter_;
  ProcessWideBase* next_ = nullptr;
  std::atomic<bool> enlisted_{false};
};

// An object made on first use and never destroyed by the C++ runtime, so that
// calls made during process exit still find it. Unlike a function-local
// static it needs no guard of the C++ runtime: on Windows that guard goes
// through the statically linked winpthread, whose first use takes a
// thread-local storage slot that the library's unload never gives back (see
// lock.h). Declare it constinit.
template <class T>
class ProcessWide : private ProcessWideBase {
 public:
  constexpr ProcessWide() : ProcessWideBase(&Delete) {}
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;

  // Two first uses at once both make one; the one that comes second deletes
  // its own and takes the other.
  T& Get() {
    T* object = object_.load(std::memory_order_acquire);
    if (object != nullptr) return *object;
    T* made = new T();
    if (!object_.compare_exchange_strong(object, made, std::memory_order_acq_rel)) {
      delete made;
      return *object;
    }
    Enlist();
    return *made;
  }

 private:
  static void Delete(ProcessWideBase& base) {
    auto& self = static_cast<ProcessWide&>(base);
    delete self.object_.exchange(nullptr, std::memory_order_acq_rel);
  }

  std::atomic<T*> object_{nullptr};
};

}  // namespace foundation_internal
