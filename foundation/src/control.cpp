// The control surface: counters and fault injection for hosts and tests.
//
// Faults form a small list. Each ArmFailure or ArmShortRead adds one entry with
// its own countdown, counted from the moment it was armed, so two failures of
// the same op (the 2nd and the 4th write, say) can be armed together. An entry
// fires once and is then gone. When a failure and a short read fall on the same
// Read, the failure wins and the short read is used up. Every call counts,
// including calls that fail on their arguments or on a file that is not open.
#include "foundation_control/control.h"

#include <mutex>  // std::lock_guard
#include <new>
#include <vector>

#include "foundation_state.h"
#include "lock.h"
#include "process_wide.h"

namespace foundation_internal {
namespace {

constexpr int32_t kGenericFailure = -1;

struct Fault {
  bool short_read;  // a short read rather than a failure
  foundation_control::FaultOp op;
  int64_t remaining;  // calls until it fires, this one included
  int32_t result;     // failure result
  uint32_t bytes;     // short-read limit
};

struct FaultPlan {
  foundation_internal::Lock mutex;
  std::vector<Fault> faults;
};

// Kept through process exit, so that file calls made then still work.
constinit ProcessWide<FaultPlan> g_plan;

FaultPlan& Plan() { return g_plan.Get(); }

void Arm(const Fault& fault) {
  FaultPlan& plan = Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  try {
    plan.faults.push_back(fault);
  } catch (const std::bad_alloc&) {
    // Arming is best effort; a test that cannot arm sees its fault not fire.
  }
}

constinit CounterState g_counters;

}  // namespace

CounterState& Counters() { return g_counters; }

FaultDecision NextCall(foundation_control::FaultOp op) {
  FaultDecision decision;
  FaultPlan& plan = Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  if (plan.faults.empty()) return decision;
  std::vector<Fault>& faults = plan.faults;
  for (auto it = faults.begin(); it != faults.end();) {
    const bool applies = it->short_read ? op == foundation_control::FaultOp::kRead : op == it->op;
    if (!applies || --it->remaining > 0) {
      ++it;
      continue;
    }
    if (it->short_read) {
      if (it->bytes < decision.read_limit) decision.read_limit = it->bytes;
    } else if (!decision.fail) {
      decision.fail = true;
      decision.result = it->result;
    }
    it = faults.erase(it);
  }
  return decision;
}

}  // namespace foundation_internal

namespace foundation_control {

Counters GetCounters() {
  const foundation_internal::CounterState& s = foundation_internal::Counters();
  Counters c{};
  c.modules_created = s.modules_created.load();
  c.modules_destroyed = s.modules_destroyed.load();
  c.allocator_allocations = s.allocator_allocations.load();
  c.allocator_disposals = s.allocator_disposals.load();
  c.allocator_last_dispose_bytes = s.allocator_last_dispose_bytes.load();
  c.file_objects_alive = s.file_objects_alive.load();
  c.files_open = s.files_open.load();
  c.small_blocks_outstanding = s.small_blocks_outstanding.load();
  c.small_block_mismatches = s.small_block_mismatches.load();
  c.creates = s.creates.load();
  c.deletes = s.deletes.load();
  c.seeks = s.seeks.load();
  c.reads = s.reads.load();
  c.writes = s.writes.load();
  c.closes = s.closes.load();
  c.bytes_read = s.bytes_read.load();
  c.bytes_written = s.bytes_written.load();
  return c;
}

void ResetCallCounts() {
  foundation_internal::CounterState& s = foundation_internal::Counters();
  s.creates = 0;
  s.deletes = 0;
  s.seeks = 0;
  s.reads = 0;
  s.writes = 0;
  s.closes = 0;
  s.bytes_read = 0;
  s.bytes_written = 0;
}

// An nth below 1 arms nothing; a result that is not negative is replaced by the
// generic failure, so that an armed failure always fails.
void ArmFailure(FaultOp op, int64_t nth, int32_t result) {
  if (nth < 1) return;
  foundation_internal::Arm(
      {false, op, nth, result < 0 ? result : foundation_internal::kGenericFailure, 0});
}

void ArmShortRead(int64_t nth, uint32_t bytes) {
  if (nth < 1) return;
  foundation_internal::Arm({true, FaultOp::kRead, nth, 0, bytes});
}

void DisarmFaults() {
  foundation_internal::FaultPlan& plan = foundation_internal::Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  plan.faults.clear();
}

}  // namespace foundation_control
