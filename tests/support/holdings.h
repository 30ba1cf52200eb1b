// What the foundation stand-in has handed out and not had back, and guards
// that set its controls for one scope. Free of GoogleTest, so that the fuzz
// targets check the same counts.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "foundation_control/control.h"

namespace aiff_test {

// Every open, close, dispose and trim must bring these back to where they
// were; a mismatch counts a small block given back with the wrong size.
struct Holdings {
  int64_t file_objects_alive = 0;
  int64_t files_open = 0;
  int64_t small_blocks_outstanding = 0;
  int64_t small_block_mismatches = 0;
  bool operator==(const Holdings&) const = default;
};

inline Holdings CurrentHoldings() {
  const foundation_control::Counters counters = foundation_control::GetCounters();
  return {counters.file_objects_alive, counters.files_open, counters.small_blocks_outstanding,
          counters.small_block_mismatches};
}

inline std::ostream& operator<<(std::ostream& out, const Holdings& h) {
  return out << "{file objects " << h.file_objects_alive << ", open " << h.files_open
             << ", small blocks " << h.small_blocks_outstanding << ", mismatched disposals "
             << h.small_block_mismatches << "}";
}

inline std::string HoldingsText(const Holdings& holdings) {
  std::ostringstream out;
  out << holdings;
  return out.str();
}

// Cancels every armed fault when the scope ends, fired or not.
class DisarmAtExit {
 public:
  DisarmAtExit() = default;
  ~DisarmAtExit() { foundation_control::DisarmFaults(); }
  DisarmAtExit(const DisarmAtExit&) = delete;
  DisarmAtExit& operator=(const DisarmAtExit&) = delete;
};

// Switches the host's multiple-sequences feature for one scope.
class MultipleSequences {
 public:
  explicit MultipleSequences(bool on) { foundation_control::SetMultipleSequences(on); }
  ~MultipleSequences() { foundation_control::SetMultipleSequences(false); }
  MultipleSequences(const MultipleSequences&) = delete;
  MultipleSequences& operator=(const MultipleSequences&) = delete;
};

}  // namespace aiff_test
