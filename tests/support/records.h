// What the tests check in host records: the runs of bytes a call changed, and
// whether every change lies inside the fields a selector may write. The
// records themselves, and their layouts, are hostside's (tools/hostside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "hostside/records.h"

namespace aiff_test {

using hostside::RecordBuffer;

// A run of changed bytes: [begin, end).
struct ByteRange {
  std::size_t begin;
  std::size_t end;
  bool operator==(const ByteRange&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ByteRange& range) {
  return out << "[" << range.begin << ", " << range.end << ")";
}

// The ranges of bytes that differ between two buffers of the same size, in
// order; a size difference shows as a range over the longer tail.
inline std::vector<ByteRange> ChangedRanges(const RecordBuffer& before, const RecordBuffer& after) {
  std::vector<ByteRange> ranges;
  const std::size_t common = before.size() < after.size() ? before.size() : after.size();
  std::size_t i = 0;
  while (i < common) {
    if (before.byte(i) == after.byte(i)) {
      ++i;
      continue;
    }
    std::size_t begin = i;
    while (i < common && before.byte(i) != after.byte(i)) ++i;
    ranges.push_back({begin, i});
  }
  if (before.size() != after.size()) {
    ranges.push_back({common, before.size() > after.size() ? before.size() : after.size()});
  }
  return ranges;
}

// Whether every byte outside the given ranges is unchanged; the ranges may
// cover bytes that happen to keep their value.
inline bool OnlyChangedWithin(const RecordBuffer& before, const RecordBuffer& after,
                              const std::vector<ByteRange>& allowed) {
  for (const ByteRange& change : ChangedRanges(before, after)) {
    for (std::size_t i = change.begin; i < change.end; ++i) {
      bool inside = false;
      for (const ByteRange& range : allowed) inside = inside || (i >= range.begin && i < range.end);
      if (!inside) return false;
    }
  }
  return true;
}

}  // namespace aiff_test
