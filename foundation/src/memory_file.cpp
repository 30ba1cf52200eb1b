// Memory files: a table of registered paths, each with the bytes of its file
// (or none, after a Delete) and the file objects open on it.
//
// A memory file keeps the share modes as the file system does: an open, or a
// deletion, that the files already open on it do not allow fails with -1. So
// a file open for writing is open nowhere else, and its content changes only
// through that one object; the writes take the table's lock, since the
// control surface may copy the content meanwhile. Reads, seeks and writes do
// not search the table: the open file points at its memory file, which stays
// where it is while any file object has it open (the control surface refuses
// to replace or unregister it then).
#include "memory_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>  // std::lock_guard
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "file_results.h"
#include "foundation_control/control.h"
#include "foundation_state.h"
#include "lock.h"
#include "process_wide.h"

namespace foundation_internal {

struct MemoryFile {
  std::u16string path;
  bool exists = false;
  std::vector<unsigned char> bytes;
  // The file objects open on it: all of them, those that read, those that
  // write and those that do not let others read.
  int64_t opens = 0;
  int64_t reading = 0;
  int64_t writing = 0;
  int64_t not_sharing_read = 0;
};

struct OpenMemoryFile {
  MemoryFile* file;
  uint64_t position;
  bool read;
  bool write;
  bool share_read;
};

namespace {

struct MemoryFileTable {
  Lock mutex;
  std::vector<std::unique_ptr<MemoryFile>> files;
};

// Kept through process exit, like the other tables.
constinit ProcessWide<MemoryFileTable> g_table;

// The number of registered paths, changed only under the table's lock.
constinit std::atomic<int64_t> g_registered{0};

MemoryFileTable& Table() { return g_table.Get(); }

// Under the table's lock.
MemoryFile* Find(MemoryFileTable& table, std::u16string_view path) {
  for (const std::unique_ptr<MemoryFile>& file : table.files) {
    if (file->path == path) return file.get();
  }
  return nullptr;
}

std::u16string_view ViewOf(const Tarn::UString& path) { return {path.data(), path.size()}; }

// The rule of file.cpp's share-mode table, over every object open on `file`.
bool Conflicts(const MemoryFile& file, bool read, bool write, bool share_read) {
  if (file.opens == 0) return false;
  if (write || file.writing > 0) return true;
  return (read && file.not_sharing_read > 0) || (!share_read && file.reading > 0);
}

// Under the table's lock. The object that holds the open file is the one
// allocation, made before anything changes.
int32_t Open(MemoryFile& file, bool read, bool write, bool share_read, bool create,
             OpenMemoryFile*& opened) {
  if (!file.exists && !create) return kNoSuchFile;
  if (Conflicts(file, read, write, share_read)) return kSystemFailure;
  if (!AllocationAllowed()) return kNoMemory;
  auto* open = new (std::nothrow) OpenMemoryFile{&file, 0, read, write, share_read};
  if (open == nullptr) return kNoMemory;
  if (create) {
    file.exists = true;
    std::vector<unsigned char>().swap(file.bytes);
  }
  ++file.opens;
  if (read) ++file.reading;
  if (write) ++file.writing;
  if (!share_read) ++file.not_sharing_read;
  opened = open;
  return kOk;
}

}  // namespace

bool AnyMemoryFiles() { return g_registered.load(std::memory_order_acquire) != 0; }

bool OpenMemoryFileAt(const Tarn::UString& path, bool read, bool write, bool share_read,
                      bool create, OpenMemoryFile*& opened, int32_t& result) {
  if (!AnyMemoryFiles()) return false;
  MemoryFileTable& table = Table();
  const std::lock_guard<Lock> lock(table.mutex);
  MemoryFile* file = Find(table, ViewOf(path));
  if (file == nullptr) return false;
  result = Open(*file, read, write, share_read, create, opened);
  return true;
}

bool DeleteMemoryFileAt(const Tarn::UString& path, int32_t& result) {
  if (!AnyMemoryFiles()) return false;
  MemoryFileTable& table = Table();
  const std::lock_guard<Lock> lock(table.mutex);
  MemoryFile* file = Find(table, ViewOf(path));
  if (file == nullptr) return false;
  if (!file->exists) {
    result = kNoSuchFile;
  } else if (file->opens > 0) {
    result = kSystemFailure;
  } else {
    file->exists = false;
    std::vector<unsigned char>().swap(file->bytes);
    result = kOk;
  }
  return true;
}

int32_t SeekMemoryFile(OpenMemoryFile& file, int64_t offset) {
  file.position = static_cast<uint64_t>(offset);
  return kOk;
}

// No lock: while this object reads, nothing writes the content (see above).
int32_t ReadMemoryFile(OpenMemoryFile& file, unsigned char* buffer, uint32_t count,
                       uint32_t& done) {
  const std::vector<unsigned char>& bytes = file.file->bytes;
  if (file.position >= bytes.size()) return kOk;
  const auto available = static_cast<std::size_t>(bytes.size() - file.position);
  const std::size_t n = std::min<std::size_t>(count, available);
  if (n != 0) std::memcpy(buffer, bytes.data() + file.position, n);
  file.position += n;
  done = static_cast<uint32_t>(n);
  return kOk;
}

// Writing past the end fills the gap with zeros, as a file does, but in
// memory: a write far past the end fails with -6 when the gap does not fit.
// The storage grows by doubling, one counted allocation each time.
int32_t WriteMemoryFile(OpenMemoryFile& file, const unsigned char* buffer, uint32_t count,
                        uint32_t& done) {
  if (count == 0) return kOk;
  MemoryFileTable& table = Table();
  const std::lock_guard<Lock> lock(table.mutex);
  std::vector<unsigned char>& bytes = file.file->bytes;
  if (file.position > bytes.max_size() - count) return kNoMemory;
  const auto end = static_cast<std::size_t>(file.position + count);
  if (end > bytes.capacity()) {
    if (!AllocationAllowed()) return kNoMemory;
    try {
      bytes.reserve(std::max(end, bytes.capacity() * 2));
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
      return kNoMemory;
    }
  }
  if (end > bytes.size()) bytes.resize(end);
  std::memcpy(bytes.data() + file.position, buffer, count);
  file.position = end;
  done = count;
  return kOk;
}

void CloseMemoryFile(OpenMemoryFile* open) {
  {
    MemoryFileTable& table = Table();
    const std::lock_guard<Lock> lock(table.mutex);
    MemoryFile& file = *open->file;
    --file.opens;
    if (open->read) --file.reading;
    if (open->write) --file.writing;
    if (!open->share_read) --file.not_sharing_read;
  }
  delete open;
}

}  // namespace foundation_internal

namespace foundation_control {

bool RegisterMemoryFile(const std::u16string& path, const void* bytes, std::size_t size) {
  using foundation_internal::MemoryFile;
  foundation_internal::MemoryFileTable& table = foundation_internal::Table();
  const std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  MemoryFile* file = foundation_internal::Find(table, path);
  if (file != nullptr && file->opens > 0) return false;
  try {
    const auto* first = static_cast<const unsigned char*>(bytes);
    std::vector<unsigned char> content(first, first + size);
    if (file == nullptr) {
      auto made = std::make_unique<MemoryFile>();
      made->path = path;
      table.files.push_back(std::move(made));
      file = table.files.back().get();
      foundation_internal::g_registered.store(static_cast<int64_t>(table.files.size()),
                                              std::memory_order_release);
    }
    file->exists = true;
    file->bytes = std::move(content);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool MemoryFileContent(const std::u16string& path, std::vector<uint8_t>& content) {
  foundation_internal::MemoryFileTable& table = foundation_internal::Table();
  const std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  const foundation_internal::MemoryFile* file = foundation_internal::Find(table, path);
  if (file == nullptr || !file->exists) return false;
  content.assign(file->bytes.begin(), file->bytes.end());
  return true;
}

bool UnregisterMemoryFile(const std::u16string& path) {
  foundation_internal::MemoryFileTable& table = foundation_internal::Table();
  const std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  auto it = std::find_if(table.files.begin(), table.files.end(),
                         [&path](const auto& file) { return file->path == path; });
  if (it == table.files.end() || (*it)->opens > 0) return false;
  table.files.erase(it);
  foundation_internal::g_registered.store(static_cast<int64_t>(table.files.size()),
                                          std::memory_order_release);
  return true;
}

}  // namespace foundation_control
