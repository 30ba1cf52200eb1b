// The host's own layout of the records it hands the plug-in: byte offsets of
// every field the ABI defines, where each record's last field ends (kEnd), and
// the size hosts here allocate (kSize: at least kEnd; more where a stray store
// past the fields should show as a change). Integers are little-endian and
// pointers 8 bytes; records are packed, so every field is reached by a byte
// copy at its offset. Written from the ABI's record tables, deliberately apart
// from the plug-in's sources, so that the two sides check each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostside {

// The byte copies below store the machine's byte order into the records.
static_assert(std::endian::native == std::endian::little, "host records are little-endian");
static_assert(sizeof(void*) == 8, "host records hold 8-byte pointers");

// A record of a given size: loads and stores at byte offsets, each checked
// against the record's end.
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

  // Trivially copyable values at byte offsets, in the machine's byte order;
  // pointers are stored as 8-byte values.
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
  void* GetPointer(std::size_t offset) const { return Get<void*>(offset); }
  void PutPointer(std::size_t offset, const void* pointer) { Put<const void*>(offset, pointer); }

  uint8_t byte(std::size_t offset) const { return bytes_.at(offset); }
  const uint8_t* At(std::size_t offset, std::size_t count) const {
    return bytes_.data() + Checked(offset, count);
  }
  std::vector<uint8_t> Bytes(std::size_t offset, std::size_t count) const {
    const uint8_t* begin = At(offset, count);
    return std::vector<uint8_t>(begin, begin + count);
  }
  void PutBytes(std::size_t offset, const void* source, std::size_t count) {
    std::memcpy(bytes_.data() + Checked(offset, count), source, count);
  }
  // The bytes at `offset` up to the first NUL, reading at most `max` bytes.
  std::string Text(std::size_t offset, std::size_t max) const {
    const char* begin = reinterpret_cast<const char*>(At(offset, max));
    std::size_t length = 0;
    while (length < max && begin[length] != '\0') ++length;
    return std::string(begin, length);
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::size_t Checked(std::size_t offset, std::size_t count) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      throw std::out_of_range("record field past the record's end");
    }
    return offset;
  }

  std::vector<uint8_t> bytes_;
};

// A record for the plug-in to write into, or for it to read only: zeroed, or
// filled with RecordBuffer::Pattern so that every byte it writes shows.
enum class Fill { kZero, kPattern };

inline RecordBuffer NewRecord(std::size_t size, Fill fill) {
  return fill == Fill::kPattern ? RecordBuffer::Pattern(size) : RecordBuffer(size);
}

// Room for records whose layout a host does not know (unhandled selectors)
// or whose tail it checks for stray stores.
constexpr std::size_t kRoomyRecordSize = 1024;

// Selector 0, param1.
namespace startup_record {
//   52  int32   written: 5
//   68  int32   written: 1
//   72  int32   written: 1
constexpr std::size_t kField52 = 52;
constexpr std::size_t kField68 = 68;
constexpr std::size_t kField72 = 72;
constexpr std::size_t kEnd = 76;
constexpr std::size_t kSize = 128;
}  // namespace startup_record

// Selector 14, param2.
namespace file_type_record {
//    0  uint32     file type code
//    4  uint32     flags
//    8  4 bytes    not written by the plug-in
//   12  256 bytes  long name, NUL-padded, not terminated when full
//  268  32 bytes   short name, likewise
//  300  256 bytes  extension list: names each followed by NUL, then a NUL
//  556  int32      written: 1
//  560  uint32     importer code (as in the IMPT resource)
constexpr std::size_t kFileType = 0;
constexpr std::size_t kFlags = 4;
constexpr std::size_t kLongName = 12;
constexpr std::size_t kLongNameBytes = 256;
constexpr std::size_t kShortName = 268;
constexpr std::size_t kShortNameBytes = 32;
constexpr std::size_t kExtensions = 300;
constexpr std::size_t kExtensionsBytes = 256;
constexpr std::size_t kField556 = 556;
constexpr std::size_t kImporterCode = 560;
constexpr std::size_t kEnd = 564;
constexpr std::size_t kSize = kRoomyRecordSize;
}  // namespace file_type_record

// Selectors 39, 8 and 9, param1.
namespace file_handle_record {
//    0  int64   file handle; -1: no file open
constexpr std::size_t kFileHandle = 0;
constexpr int64_t kNoFile = -1;
constexpr std::size_t kEnd = 8;
constexpr std::size_t kSize = 16;
}  // namespace file_handle_record

// Selector 39, param2.
namespace file_open_record {
//   12  pointer  path: NUL-terminated UTF-16
//   36  pointer  private-data slot: the plug-in's context, 0 before the first open
constexpr std::size_t kPath = 12;
constexpr std::size_t kPrivateData = 36;
constexpr std::size_t kEnd = 44;
constexpr std::size_t kSize = 64;
}  // namespace file_open_record

// Selector 37, param2.
namespace file_info_record {
//    0  uint16   written: 256
//  174  uint32   channel count (1 for a mono stream)
//  178  float32  sample rate
//  182  uint32   sample format code
//  186  int64    frame count
//  194  uint32   written: 0
//  198  pointer  the file's context (private data)
//  215  int32    stream index asked for, for mono streams
//  736  uint8    written: 1
constexpr std::size_t kField0 = 0;
constexpr std::size_t kChannels = 174;
constexpr std::size_t kSampleRate = 178;
constexpr std::size_t kSampleFormat = 182;
constexpr std::size_t kFrameCount = 186;
constexpr std::size_t kField194 = 194;
constexpr std::size_t kPrivateData = 198;
constexpr std::size_t kStreamIndex = 215;
constexpr std::size_t kField736 = 736;
constexpr std::size_t kEnd = 737;
constexpr std::size_t kSize = kRoomyRecordSize;
}  // namespace file_info_record

// Selectors 25, 29 and 30, param2.
namespace audio_import_record {
//    0  int64    position: first frame; negative continues where the last import ended
//    8  uint32   frame count wanted
//   12  pointer  channel buffers: array of float* , one per output channel
//   20  pointer  the file's context (private data)
constexpr std::size_t kPosition = 0;
constexpr std::size_t kFrameCount = 8;
constexpr std::size_t kBuffers = 12;
constexpr std::size_t kPrivateData = 20;
constexpr std::size_t kEnd = 28;
constexpr std::size_t kSize = kEnd;
}  // namespace audio_import_record

// Selector 43, param1.
namespace trim_query_record {
//    0  pointer  the file's context (private data), or null
constexpr std::size_t kPrivateData = 0;
constexpr std::size_t kEnd = 8;
constexpr std::size_t kSize = kEnd;
}  // namespace trim_query_record

// Selector 44, param1.
namespace trim_source_record {
//   12  pointer  source path: NUL-terminated UTF-16
constexpr std::size_t kPath = 12;
constexpr std::size_t kEnd = 20;
constexpr std::size_t kSize = kEnd;
}  // namespace trim_source_record

// Selector 44, param2.
namespace trim_record {
//    0  pointer  must be non-null for the trim to run; not read through
//   16  uint32   start frame
//   20  uint32   frame count
//   32  pointer  destination path: NUL-terminated UTF-16
constexpr std::size_t kEnable = 0;
constexpr std::size_t kStartFrame = 16;
constexpr std::size_t kFrameCount = 20;
constexpr std::size_t kDestinationPath = 32;
constexpr std::size_t kEnd = 40;
constexpr std::size_t kSize = kEnd;
}  // namespace trim_record

// Builders for the records that carry pointers, each of its kSize. The
// pointed-to storage (paths, buffers) stays the caller's and must outlive the
// call.

inline RecordBuffer MakeFileOpenRecord(const char16_t* path, void* private_data,
                                       Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(file_open_record::kSize, fill);
  record.PutPointer(file_open_record::kPath, path);
  record.PutPointer(file_open_record::kPrivateData, private_data);
  return record;
}

inline RecordBuffer MakeFileHandleRecord(int64_t handle, Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(file_handle_record::kSize, fill);
  record.Put<int64_t>(file_handle_record::kFileHandle, handle);
  return record;
}

inline RecordBuffer MakeFileInfoRecord(void* private_data, int32_t stream_index,
                                       Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(file_info_record::kSize, fill);
  record.PutPointer(file_info_record::kPrivateData, private_data);
  record.Put<int32_t>(file_info_record::kStreamIndex, stream_index);
  return record;
}

inline RecordBuffer MakeAudioImportRecord(int64_t position, uint32_t frame_count,
                                          float* const* buffers, void* private_data,
                                          Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(audio_import_record::kSize, fill);
  record.Put<int64_t>(audio_import_record::kPosition, position);
  record.Put<uint32_t>(audio_import_record::kFrameCount, frame_count);
  record.PutPointer(audio_import_record::kBuffers, buffers);
  record.PutPointer(audio_import_record::kPrivateData, private_data);
  return record;
}

inline RecordBuffer MakeTrimQueryRecord(void* private_data, Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(trim_query_record::kSize, fill);
  record.PutPointer(trim_query_record::kPrivateData, private_data);
  return record;
}

inline RecordBuffer MakeTrimSourceRecord(const char16_t* path, Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(trim_source_record::kSize, fill);
  record.PutPointer(trim_source_record::kPath, path);
  return record;
}

// `enable` is any non-null pointer; the plug-in only tests it.
inline RecordBuffer MakeTrimRecord(const void* enable, uint32_t start_frame, uint32_t frame_count,
                                   const char16_t* destination, Fill fill = Fill::kZero) {
  RecordBuffer record = NewRecord(trim_record::kSize, fill);
  record.PutPointer(trim_record::kEnable, enable);
  record.Put<uint32_t>(trim_record::kStartFrame, start_frame);
  record.Put<uint32_t>(trim_record::kFrameCount, frame_count);
  record.PutPointer(trim_record::kDestinationPath, destination);
  return record;
}

}  // namespace hostside
