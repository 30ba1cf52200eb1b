// The control surface: counters and fault injection for hosts and tests.
//
// Faults form a small list. Each ArmFailure, ArmShortRead, ArmOverstatedRead,
// ArmShortWrite or ArmAllocationFailure adds one entry with its own countdown, counted from the
// moment it was armed, so two failures of the same op (the 2nd and the 4th
// write, say) can be armed together. An entry fires once and is then gone.
// When a failure and a changed count fall on the same Read or Write, the
// failure wins and the other is used up. Every file call counts, including calls that fail
// on their arguments or on a file that is not open; an allocation counts when
// a call is about to make it.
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

enum class FaultKind : uint8_t { kFailure, kShortRead, kOverstatedRead, kShortWrite, kAllocation };

struct Fault {
  FaultKind kind;
  foundation_control::FaultOp op;  // for a failure
  int64_t remaining;               // calls until it fires, this one included
  int32_t result;                  // failure result
  uint32_t bytes;                  // short-read or short-write limit, or the bytes overstated
};

struct FaultPlan {
  foundation_internal::Lock mutex;
  std::vector<Fault> faults;
};

// Kept through process exit, so that file calls made then still work.
constinit ProcessWide<FaultPlan> g_plan;

// The number of faults in the plan, changed only under its lock. A call that
// finds it 0 has nothing to count against and takes no lock: the plan is
// consulted only while a test has armed something.
constinit std::atomic<int64_t> g_armed{0};

FaultPlan& Plan() { return g_plan.Get(); }

bool Armed() { return g_armed.load(std::memory_order_acquire) != 0; }

void Arm(const Fault& fault) {
  FaultPlan& plan = Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  try {
    plan.faults.push_back(fault);
  } catch (const std::bad_alloc&) {
    // Arming is best effort; a test that cannot arm sees its fault not fire.
    return;
  }
  g_armed.store(static_cast<int64_t>(plan.faults.size()), std::memory_order_release);
}

bool Applies(const Fault& fault, FaultKind kind, foundation_control::FaultOp op) {
  switch (fault.kind) {
    case FaultKind::kFailure:
      return kind == FaultKind::kFailure && fault.op == op;
    case FaultKind::kShortRead:
    case FaultKind::kOverstatedRead:
      return kind == FaultKind::kFailure && op == foundation_control::FaultOp::kRead;
    case FaultKind::kShortWrite:
      return kind == FaultKind::kFailure && op == foundation_control::FaultOp::kWrite;
    case FaultKind::kAllocation:
      return kind == FaultKind::kAllocation;
  }
  return false;
}

// Counts one call (a file call of `op`, or an allocation) against every
// armed fault it applies to and folds those that fire into `decision`.
void CountCall(FaultKind kind, foundation_control::FaultOp op, FaultDecision& decision) {
  FaultPlan& plan = Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  std::vector<Fault>& faults = plan.faults;
  for (auto it = faults.begin(); it != faults.end();) {
    if (!Applies(*it, kind, op) || --it->remaining > 0) {
      ++it;
      continue;
    }
    if (it->kind == FaultKind::kShortRead) {
      if (it->bytes < decision.read_limit) decision.read_limit = it->bytes;
    } else if (it->kind == FaultKind::kOverstatedRead) {
      if (it->bytes > decision.read_overstated) decision.read_overstated = it->bytes;
    } else if (it->kind == FaultKind::kShortWrite) {
      if (it->bytes < decision.write_limit) decision.write_limit = it->bytes;
    } else if (!decision.fail) {
      decision.fail = true;
      decision.result = it->result;
    }
    it = faults.erase(it);
  }
  g_armed.store(static_cast<int64_t>(faults.size()), std::memory_order_release);
}

constinit CounterState g_counters;

}  // namespace

CounterState& Counters() { return g_counters; }

FaultDecision NextCall(foundation_control::FaultOp op) {
  FaultDecision decision;
  if (Armed()) CountCall(FaultKind::kFailure, op, decision);
  return decision;
}

bool AllocationAllowed() {
  Bump(Counters().allocations);
  if (!Armed()) return true;
  FaultDecision decision;
  CountCall(FaultKind::kAllocation, foundation_control::FaultOp::kCreate, decision);
  return !decision.fail;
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
  const foundation_internal::FileCalls calls = foundation_internal::FileCallsSinceReset();
  c.seeks = calls.seeks;
  c.reads = calls.reads;
  c.writes = calls.writes;
  c.closes = s.closes.load();
  c.bytes_read = calls.bytes_read;
  c.bytes_written = calls.bytes_written;
  c.allocations = s.allocations.load();
  return c;
}

void ResetCallCounts() {
  foundation_internal::CounterState& s = foundation_internal::Counters();
  s.creates = 0;
  s.deletes = 0;
  s.closes = 0;
  s.allocations = 0;
  foundation_internal::ResetFileCalls();
}

// An nth below 1 arms nothing; a result that is not negative is replaced by the
// generic failure, so that an armed failure always fails.
void ArmFailure(FaultOp op, int64_t nth, int32_t result) {
  if (nth < 1) return;
  foundation_internal::Arm({foundation_internal::FaultKind::kFailure, op, nth,
                            result < 0 ? result : foundation_internal::kGenericFailure, 0});
}

void ArmShortRead(int64_t nth, uint32_t bytes) {
  if (nth < 1) return;
  foundation_internal::Arm(
      {foundation_internal::FaultKind::kShortRead, FaultOp::kRead, nth, 0, bytes});
}

void ArmOverstatedRead(int64_t nth, uint32_t extra) {
  if (nth < 1) return;
  foundation_internal::Arm(
      {foundation_internal::FaultKind::kOverstatedRead, FaultOp::kRead, nth, 0, extra});
}

void ArmShortWrite(int64_t nth, uint32_t bytes) {
  if (nth < 1) return;
  foundation_internal::Arm(
      {foundation_internal::FaultKind::kShortWrite, FaultOp::kWrite, nth, 0, bytes});
}

void ArmAllocationFailure(int64_t nth) {
  if (nth < 1) return;
  foundation_internal::Arm({foundation_internal::FaultKind::kAllocation, FaultOp::kCreate, nth,
                            foundation_internal::kGenericFailure, 0});
}

int64_t PendingFaults() { return foundation_internal::g_armed.load(std::memory_order_acquire); }

void DisarmFaults() {
  foundation_internal::FaultPlan& plan = foundation_internal::Plan();
  std::lock_guard<foundation_internal::Lock> lock(plan.mutex);
  plan.faults.clear();
  foundation_internal::g_armed.store(0, std::memory_order_release);
}

}  // namespace foundation_control
