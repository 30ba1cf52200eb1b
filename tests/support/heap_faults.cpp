/*
 * Replaces the global operator new and operator delete for the whole process. Each throwing new
 * goes through Allocate, which counts the call, may fail it on request, takes the block from the
 * table that Next() returns and, while a Watch exists, records its address. Each delete that takes
 * no std::nothrow_t drops the address from that record before it releases the block through the
 * same table. The nothrow variants only wrap these. Counters, armed failure and record are shared
 * by all threads; only the re-entry flag belongs to one thread.
 */
#include "support/heap_faults.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <dlfcn.h>
#endif

namespace aiff_test::heap {
namespace {

// --- The forms underneath ---------------------------------------------------
// Each takes or frees one block and knows nothing of watching. The nothrow
// forms of new and delete need none of their own: they are built on the
// throwing ones below, as the standard's own definitions are.

struct Forms {
  // The new forms report failure by throwing std::bad_alloc, not by returning null: Allocate
  // passes their result on unchecked.
  void* (*new_one)(std::size_t);
  void* (*new_array)(std::size_t);
  void* (*new_one_aligned)(std::size_t, std::align_val_t);
  void* (*new_array_aligned)(std::size_t, std::align_val_t);
  void (*delete_one)(void*) noexcept;
  void (*delete_array)(void*) noexcept;
  void (*delete_one_sized)(void*, std::size_t) noexcept;
  void (*delete_array_sized)(void*, std::size_t) noexcept;
  void (*delete_one_aligned)(void*, std::align_val_t) noexcept;
  void (*delete_array_aligned)(void*, std::align_val_t) noexcept;
  void (*delete_one_sized_aligned)(void*, std::size_t, std::align_val_t) noexcept;
  void (*delete_array_sized_aligned)(void*, std::size_t, std::align_val_t) noexcept;
};

#if defined(_WIN32)

void* HeapBlock(std::size_t size) {
  // malloc(0) may return null, which would look like exhaustion here, so an empty request takes
  // one byte and gets an address of its own.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AlignedHeapBlock(std::size_t size, std::align_val_t alignment) {
  void* block = _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeBlock(void* block) noexcept { std::free(block); }
void FreeSizedBlock(void* block, std::size_t) noexcept { std::free(block); }
// A block from _aligned_malloc must go back through _aligned_free, not free, hence the separate
// functions for the aligned forms.
void FreeAlignedBlock(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void FreeSizedAlignedBlock(void* block, std::size_t, std::align_val_t) noexcept {
  _aligned_free(block);
}

const Forms& Next() {
  static const Forms forms = {
      .new_one = HeapBlock,
      .new_array = HeapBlock,
      .new_one_aligned = AlignedHeapBlock,
      .new_array_aligned = AlignedHeapBlock,
      .delete_one = FreeBlock,
      .delete_array = FreeBlock,
      .delete_one_sized = FreeSizedBlock,
      .delete_array_sized = FreeSizedBlock,
      .delete_one_aligned = FreeAlignedBlock,
      .delete_array_aligned = FreeAlignedBlock,
      .delete_one_sized_aligned = FreeSizedAlignedBlock,
      .delete_array_sized_aligned = FreeSizedAlignedBlock,
  };
  return forms;
}

#else

// The definitions that this executable's replace: the sanitizer runtime's,
// or libstdc++'s (which valgrind replaces in turn), found by their mangled
// names, in which "m" is std::size_t.
static_assert(std::is_same_v<std::size_t, unsigned long>);

// RTLD_NEXT searches the objects loaded after this one, so it passes over this executable's own
// operators; finding those would recurse without end. A missing symbol aborts, because this runs
// inside an allocation or a noexcept delete, where there is no way to go on. The memcpy turns an
// object pointer into a function pointer without a cast between the two kinds.
template <class Function>
void ResolveNext(Function& function, const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
}

// The struct starts uninitialised, so each member needs its line here; one left out would be
// called as a garbage pointer.
Forms ResolveForms() {
  Forms forms;
  ResolveNext(forms.new_one, "_Znwm");
  ResolveNext(forms.new_array, "_Znam");
  ResolveNext(forms.new_one_aligned, "_ZnwmSt11align_val_t");
  ResolveNext(forms.new_array_aligned, "_ZnamSt11align_val_t");
  ResolveNext(forms.delete_one, "_ZdlPv");
  ResolveNext(forms.delete_array, "_ZdaPv");
  ResolveNext(forms.delete_one_sized, "_ZdlPvm");
  ResolveNext(forms.delete_array_sized, "_ZdaPvm");
  ResolveNext(forms.delete_one_aligned, "_ZdlPvSt11align_val_t");
  ResolveNext(forms.delete_array_aligned, "_ZdaPvSt11align_val_t");
  ResolveNext(forms.delete_one_sized_aligned, "_ZdlPvmSt11align_val_t");
  ResolveNext(forms.delete_array_sized_aligned, "_ZdaPvmSt11align_val_t");
  return forms;
}

// Resolved on first use, since allocations can come from static constructors that run before any
// ordinary initialiser here. ResolveForms must not use operator new itself: that would re-enter
// this initialisation.
const Forms& Next() {
  static const Forms forms = ResolveForms();
  return forms;
}

#endif

// --- Counting, the armed failure and the live blocks ------------------------

constinit std::atomic<int64_t> allocations{0};
// How many Watch objects exist in the process. A Watch on one thread therefore watches the
// allocations of every thread.
constinit std::atomic<int32_t> watch_depth{0};
// Only ever grows, so a position in it names one allocation.
constinit std::atomic<int64_t> watched{0};
// The watched count at which the armed failure fires; 0 when none is armed.
constinit std::atomic<int64_t> fail_at{0};
constinit std::atomic<bool> fired{false};
constinit std::atomic<std::size_t> failed_size{0};

// Blocks from watched allocations, not yet freed: a list with holes, enough
// for the few dozen that a file's selectors hold at once.
constexpr std::size_t kTrackedCapacity = 4096;
constinit std::atomic_flag tracked_lock;
constinit void* tracked[kTrackedCapacity] = {};
// One past the last slot in use; slots from here on are null. Guarded by tracked_lock, as is the
// array.
constinit std::size_t tracked_end = 0;
constinit std::atomic<int64_t> live{0};
constinit std::atomic<bool> overflowed{false};

class TrackedLock {
 public:
  // Spins until the flag is free. The lock is not recursive, so code that holds it must not free
  // memory: Forget would wait for it forever.
  TrackedLock() {
    while (tracked_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TrackedLock() { tracked_lock.clear(std::memory_order_release); }
  TrackedLock(const TrackedLock&) = delete;
  TrackedLock& operator=(const TrackedLock&) = delete;
};

// Fills the first hole before growing the list: with {A, null, C} and an end of 3, a new block
// goes into slot 1 and the end stays 3.
void Remember(void* block) {
  TrackedLock lock;
  for (std::size_t i = 0; i < tracked_end; ++i) {
    if (tracked[i] == nullptr) {
      tracked[i] = block;
      live.fetch_add(1);
      return;
    }
  }
  if (tracked_end == kTrackedCapacity) {
    // The block is still handed out, but neither stored nor counted in live. The flag is never
    // cleared.
    overflowed.store(true);
    return;
  }
  tracked[tracked_end++] = block;
  live.fetch_add(1);
}

// Blocks that were never recorded are simply not found. With nothing live, the usual case outside
// a Watch, the lock and the search are skipped. Trimming the end keeps later searches short:
// freeing C from {A, null, C} empties slot 2, then the end drops from 3 to 1.
void Forget(void* block) {
  if (block == nullptr || live.load() == 0) return;
  TrackedLock lock;
  for (std::size_t i = 0; i < tracked_end; ++i) {
    if (tracked[i] == block) {
      tracked[i] = nullptr;
      live.fetch_sub(1);
      break;
    }
  }
  while (tracked_end > 0 && tracked[tracked_end - 1] == nullptr) --tracked_end;
}

// Whether this thread is inside a form underneath: libstdc++'s new[] takes
// its block from operator new, which this executable replaces too, and that
// inner call is part of the same allocation.
constinit thread_local bool taking = false;

class Taking {
 public:
  Taking() { taking = true; }
  ~Taking() { taking = false; }
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;
};

// Counts one allocation of a throwing form, of `size` bytes, fails it when
// it is the armed one, and otherwise takes the block from `take`.
template <class Take>
void* Allocate(std::size_t size, Take take) {
  // Without this, a new[] that calls operator new underneath would count as two allocations and
  // shift the one that an armed failure hits.
  if (taking) return take();
  allocations.fetch_add(1, std::memory_order_relaxed);
  // The destructor can reset the flag to plain false because a nested call has already returned
  // above. It also runs when the armed failure or the form underneath throws.
  const Taking inside;
  if (watch_depth.load() == 0) return take();
  // The first watched allocation gets 1, so a fail_at of 0 never matches.
  const int64_t n = watched.fetch_add(1) + 1;
  if (n == fail_at.load()) {
    // Disarms first, so one arming fails one allocation. The size is stored before fired, so
    // whoever sees fired set can read it.
    fail_at.store(0);
    failed_size.store(size);
    fired.store(true);
    throw std::bad_alloc();
  }
  void* block = take();
  Remember(block);
  return block;
}

// Only std::bad_alloc becomes null; any other exception would end the program at noexcept.
template <class Take>
void* AllocateOrNull(Take take) noexcept {
  try {
    return take();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

int64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

bool ReachesLoadedPlugin() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

Watch::Watch() { watch_depth.fetch_add(1); }
Watch::~Watch() { watch_depth.fetch_sub(1); }

// Arms last, after the previous outcome is cleared, so that a new failure cannot be wiped out.
// With 10 watched allocations so far, an nth of 2 stores 12: the 11th succeeds and the 12th fails.
void ArmFailure(int64_t nth) {
  fired.store(false);
  failed_size.store(0);
  fail_at.store(nth < 1 ? 0 : watched.load() + nth);
}

bool Fired() { return fired.load(); }

std::size_t FailedSize() { return failed_size.load(); }

int64_t WatchedAllocations() { return watched.load(); }

int64_t LiveWatchedBlocks() { return live.load(); }

bool TrackingOverflowed() { return overflowed.load(); }

}  // namespace aiff_test::heap

using aiff_test::heap::Allocate;
using aiff_test::heap::AllocateOrNull;
using aiff_test::heap::Forget;
using aiff_test::heap::Next;

void* operator new(std::size_t size) {
  return Allocate(size, [size] { return Next().new_one(size); });
}
void* operator new[](std::size_t size) {
  return Allocate(size, [size] { return Next().new_array(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, [=] { return Next().new_one_aligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, [=] { return Next().new_array_aligned(size, alignment); });
}
// Calls the replaced throwing form, so counting and the armed failure apply here too, once.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull([size] { return ::operator new(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull([size] { return ::operator new[](size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull([=] { return ::operator new(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull([=] { return ::operator new[](size, alignment); });
}

// Forget must come before the release: once freed, the address could be given to another thread
// and recorded again, and a late Forget would erase that new entry.
void operator delete(void* block) noexcept {
  Forget(block);
  Next().delete_one(block);
}
// Where the array form underneath calls operator delete in turn, Forget runs a second time for the
// block and finds nothing.
void operator delete[](void* block) noexcept {
  Forget(block);
  Next().delete_array(block);
}
void operator delete(void* block, std::size_t size) noexcept {
  Forget(block);
  Next().delete_one_sized(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  Forget(block);
  Next().delete_array_sized(block, size);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  Forget(block);
  Next().delete_one_aligned(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  Forget(block);
  Next().delete_array_aligned(block, alignment);
}
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  Forget(block);
  Next().delete_one_sized_aligned(block, size, alignment);
}
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
  Forget(block);
  Next().delete_array_sized_aligned(block, size, alignment);
}
// The nothrow deletes, which the language calls when a constructor throws after a nothrow new,
// forward to the plain ones, where Forget runs.
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete[](block); }
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ::operator delete(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ::operator delete[](block, alignment);
}
