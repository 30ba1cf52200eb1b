// The module object, its counted reference and the foundation allocator.
#include "tarn/module.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "foundation_state.h"

namespace Tarn {
namespace {

constexpr int32_t kModuleCreateFailed = -1;  // no memory for the count or the object

// The only kind of module object this library makes.
class LibraryModule final : public Module {
 public:
  explicit LibraryModule(void* instance) : Module(instance) {}
};

}  // namespace

// A request for 0 bytes still returns a distinct block, as malloc(1) would.
// Null when there is no memory, or an armed allocation fault fires.
void* Allocator::Allocate(std::size_t bytes) {
  foundation_internal::Bump(foundation_internal::Counters().allocator_allocations);
  if (!foundation_internal::AllocationAllowed()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void Allocator::Dispose(void* block, std::size_t bytes) {
  foundation_internal::CounterState& counters = foundation_internal::Counters();
  foundation_internal::Bump(counters.allocator_disposals);
  counters.allocator_last_dispose_bytes.store(static_cast<int64_t>(bytes));
  std::free(block);
}

int32_t AtomicValue::Increment(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_acq_rel) + 1;
}

// acq_rel: the holder that reaches zero must see every other holder's writes
// to the object before it deletes it.
int32_t AtomicValue::Decrement(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

Module::Module(void* instance) : instance_(instance) {
  foundation_internal::Bump(foundation_internal::Counters().modules_created);
}

Module::~Module() { foundation_internal::Bump(foundation_internal::Counters().modules_destroyed); }

// The previous content of `reference`, if any, is released by the adoption.
// On failure `reference` is left as it was.
int32_t Module::Create(void* instance, ObjectPtr<Module>& reference) {
  void* storage = Allocator::Allocate(sizeof(int32_t));
  if (storage == nullptr) return kModuleCreateFailed;
  Module* module = nullptr;
  if (foundation_internal::AllocationAllowed()) module = new (std::nothrow) LibraryModule(instance);
  if (module == nullptr) {
    Allocator::Dispose(storage, sizeof(int32_t));
    return kModuleCreateFailed;
  }
  int32_t* count = static_cast<int32_t*>(storage);
  *count = 1;
  reference.Adopt(count, module);
  return 0;
}

}  // namespace Tarn
