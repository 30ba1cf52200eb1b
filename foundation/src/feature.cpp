// Holm's host feature switches, set through the control surface.
#include "holm/feature.h"

#include <atomic>

#include "foundation_control/control.h"

namespace {

std::atomic<bool> g_multiple_sequences{false};

}  // namespace

namespace Holm {

bool Feature::MultipleSequences() { return g_multiple_sequences.load(); }

}  // namespace Holm

namespace foundation_control {

void SetMultipleSequences(bool on) { g_multiple_sequences.store(on); }

}  // namespace foundation_control
