// Process-wide state of the foundation stand-in: the counters that the control
// surface reports (but those of each file object, which it keeps itself) and
// the fault plan that the file object consults. Internal to TarnFoundation;
// nothing here is exported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation_control/control.h"

namespace foundation_internal {

struct CounterState {
  std::atomic<int64_t> modules_created{0};
  std::atomic<int64_t> modules_destroyed{0};
  std::atomic<int64_t> allocator_allocations{0};
  std::atomic<int64_t> allocator_disposals{0};
  std::atomic<int64_t> allocator_last_dispose_bytes{0};
  std::atomic<int64_t> file_objects_alive{0};
  std::atomic<int64_t> files_open{0};
  std::atomic<int64_t> small_blocks_outstanding{0};
  std::atomic<int64_t> small_block_mismatches{0};
  std::atomic<int64_t> creates{0};
  std::atomic<int64_t> deletes{0};
  std::atomic<int64_t> closes{0};
  std::atomic<int64_t> allocations{0};
};

CounterState& Counters();

// The counts that each file object keeps of its own calls (file.cpp), so
// that seeks, reads and writes touch nothing that other threads write.
struct FileCalls {
  int64_t seeks = 0;
  int64_t reads = 0;
  int64_t writes = 0;
  int64_t bytes_read = 0;
  int64_t bytes_written = 0;
};

// The calls of every file object, alive or gone, since the last
// ResetFileCalls.
FileCalls FileCallsSinceReset();
void ResetFileCalls();

inline void Bump(std::atomic<int64_t>& counter, int64_t by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

// What the fault plan decides for one call of a file operation.
struct FaultDecision {
  bool fail = false;
  int32_t result = 0;                 // the result to return when `fail`
  uint32_t read_limit = UINT32_MAX;   // at most this many bytes, for reads
  uint32_t read_overstated = 0;       // bytes to report beyond the count asked for
  uint32_t write_limit = UINT32_MAX;  // at most this many bytes, for writes
};

// Counts one call of `op` against every armed fault of that op (and, for
// reads and writes, every armed short or overstated count) and reports what
// this call must do.
FaultDecision NextCall(foundation_control::FaultOp op);

// Counts one allocation that a foundation call is about to make for its
// caller (see control.h) and tells whether it may: false when an armed
// allocation fault fires on it. The caller then fails as running out of
// memory does, before it changes anything.
bool AllocationAllowed();

// Reserves room for `size` elements in a string of the standard heap (not a
// UString, whose blocks count themselves) that holds none yet, as one
// counted allocation when it does not fit in place. Throws std::bad_alloc
// when an allocation fault fires or the heap has no room.
template <class String>
void ReserveCounted(String& text, std::size_t size) {
  if (size <= text.capacity()) return;
  if (!AllocationAllowed()) throw std::bad_alloc();
  text.reserve(size);
}

}  // namespace foundation_internal
