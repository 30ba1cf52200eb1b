// mirvane's small-block allocator over malloc, with a table of the blocks it
// handed out, so that a Dispose with the wrong block or byte count is counted
// rather than silently accepted.
#include "mirvane/small_block_allocator.h"

#include <cstdlib>
#include <mutex>  // std::lock_guard
#include <unordered_map>

#include "foundation_state.h"
#include "lock.h"
#include "process_wide.h"

namespace mirvane::utility {
namespace {

struct BlockTable {
  foundation_internal::Lock mutex;
  std::unordered_map<void*, std::size_t> bytes_by_block;
};

// Kept through process exit: strings in static storage of other libraries may
// return their blocks then.
constinit foundation_internal::ProcessWide<BlockTable> g_table;

BlockTable& Table() { return g_table.Get(); }

}  // namespace

// A request for 0 bytes gets a 1-byte block, so that it is still unique and can
// be disposed of (with 0) like any other. The block and its entry in the table
// count as one allocation.
void* SmallBlockAllocator::Allocate(std::size_t bytes) {
  if (!foundation_internal::AllocationAllowed()) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  BlockTable& table = Table();
  std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  try {
    table.bytes_by_block.emplace(block, bytes);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  foundation_internal::Bump(foundation_internal::Counters().small_blocks_outstanding);
  return block;
}

// An unknown block (null included) is counted and left alone. A known block
// disposed of with another byte count is counted and still freed.
void SmallBlockAllocator::Dispose(void* block, std::size_t bytes) {
  foundation_internal::CounterState& counters = foundation_internal::Counters();
  BlockTable& table = Table();
  std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  auto it = table.bytes_by_block.find(block);
  if (it == table.bytes_by_block.end()) {
    foundation_internal::Bump(counters.small_block_mismatches);
    return;
  }
  if (it->second != bytes) foundation_internal::Bump(counters.small_block_mismatches);
  table.bytes_by_block.erase(it);
  foundation_internal::Bump(counters.small_blocks_outstanding, -1);
  std::free(block);
}

}  // namespace mirvane::utility
