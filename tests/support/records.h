// Host records for tests: a byte buffer of the record's size with loads and
// stores at byte offsets, little-endian like the host's records, and a
// comparison that lists every byte a call changed. Written from the record
// layouts of the host ABI, independently of the plug-in's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace aiff_test {

class RecordBuffer {
 public:
  // `size` bytes, each `fill`.
  explicit RecordBuffer(std::size_t size, uint8_t fill = 0) : bytes_(size, fill) {}

  // `size` bytes of a pattern whose bytes all have the top bit set and whose
  // neighbours differ, so that a stray store of 0, of a small integer or of
  // ASCII text shows as a change.
  static RecordBuffer Pattern(std::size_t size) {
    RecordBuffer record(size);
    for (std::size_t i = 0; i < size; ++i) {
      record.bytes_[i] = static_cast<uint8_t>(0x80 | ((i * 37 + 0x25) & 0x7F));
    }
    return record;
  }

  void* data() { return bytes_.data(); }
  const void* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  // The record's address as a pointer-sized selector parameter.
  intptr_t param() { return reinterpret_cast<intptr_t>(bytes_.data()); }

  // Trivially copyable values at byte offsets, in the machine's (little-endian)
  // byte order; pointers are stored as 8-byte values.
  template <class T>
  T Get(std::size_t offset) const {
    T value;
    std::memcpy(&value, bytes_.data() + Checked(offset, sizeof value), sizeof value);
    return value;
  }
  template <class T>
  void Put(std::size_t offset, T value) {
    std::memcpy(bytes_.data() + Checked(offset, sizeof value), &value, sizeof value);
  }

  uint8_t byte(std::size_t offset) const { return bytes_.at(offset); }
  std::vector<uint8_t> Bytes(std::size_t offset, std::size_t count) const {
    Checked(offset, count);
    return std::vector<uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count));
  }
  void PutBytes(std::size_t offset, const void* source, std::size_t count) {
    std::memcpy(bytes_.data() + Checked(offset, count), source, count);
  }
  // The bytes at `offset` up to the first NUL, reading at most `max` bytes.
  std::string Text(std::size_t offset, std::size_t max) const {
    Checked(offset, max);
    const char* begin = reinterpret_cast<const char*>(bytes_.data() + offset);
    std::size_t length = 0;
    while (length < max && begin[length] != '\0') ++length;
    return std::string(begin, length);
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::size_t Checked(std::size_t offset, std::size_t count) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      throw std::out_of_range("record access past the end of the buffer");
    }
    return offset;
  }

  std::vector<uint8_t> bytes_;
};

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
