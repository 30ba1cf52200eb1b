// Tarn::File over POSIX file descriptors or Win32 file handles.
//
// Results: 0 on success, and on failure one of
//   -1  the system refused the call (permissions, sharing, a directory, I/O)
//   -2  the file object is not open
//   -3  a bad argument: an unsupported flag value or combination, a path with
//       a NUL code unit, a seek method other than kFilePointerBegin, a negative
//       offset, a null buffer with a nonzero count
//   -4  no file at the path (Create with kFileOpenExisting, Delete)
//   -5  the file is open without the access the call needs
//   -6  no memory for the path or the file's entry (Create, Delete), or for a
//       memory file's content (Write)
// or, for a call that an armed fault makes fail, the result that was armed.
// No call throws.
//
// Create accepts read, write or both (a bitwise or of FileAccessFlags),
// kFileShareNone or kFileShareRead, kFileCreateAlways (which needs write
// access) or kFileOpenExisting, and attributes 0 or kFileAttributeNormal. Its
// final flag has no effect here. Only regular files open; a directory fails
// with -1 on every platform.
//
// A path registered as a memory file (memory_file.h) opens that instead, with
// the same checks, results, faults and counts.
#include "tarn/file.h"

#include <atomic>
#include <mutex>  // std::lock_guard
#include <new>

#include "file_results.h"
#include "foundation_state.h"
#include "lock.h"
#include "memory_file.h"

#if defined(_WIN32)
#include <string>

#include "windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>
#endif

namespace Tarn {
namespace {

using foundation_control::FaultOp;
using foundation_internal::Bump;
using foundation_internal::Counters;
using foundation_internal::NextCall;

using foundation_internal::kBadArgument;
using foundation_internal::kNoMemory;
using foundation_internal::kNoSuchFile;
using foundation_internal::kNotOpen;
using foundation_internal::kNotPermitted;
using foundation_internal::kOk;
using foundation_internal::kSystemFailure;
using foundation_internal::OpenMemoryFile;

constexpr intptr_t kNoHandle = -1;

// Bits of File::state_.
constexpr uint32_t kStateOpen = 1;
constexpr uint32_t kStateRead = 2;
constexpr uint32_t kStateWrite = 4;
constexpr uint32_t kStateMemory = 8;  // the handle is an OpenMemoryFile

bool HasNulUnit(const UString& path) { return path.find(char16_t{0}) != UString::npos; }

#if defined(_WIN32)

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

// Throws std::bad_alloc when there is no memory for it.
std::wstring WidePath(const UString& path) {
  std::wstring wide;
  foundation_internal::ReserveCounted(wide, path.size());
  wide.assign(path.begin(), path.end());
  return wide;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

int32_t ErrorResult(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kNoSuchFile;
  return kSystemFailure;
}

int32_t OpenPlatform(const UString& path, bool read, bool write, bool share_read, bool create,
                     intptr_t& handle) {
  const std::wstring wide = WidePath(path);
  const DWORD access = (read ? GENERIC_READ : 0u) | (write ? GENERIC_WRITE : 0u);
  const DWORD share = share_read ? FILE_SHARE_READ : 0u;
  const DWORD disposition = create ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrorResult(::GetLastError());
  handle = reinterpret_cast<intptr_t>(h);
  return kOk;
}

void ClosePlatform(intptr_t handle) { ::CloseHandle(AsHandle(handle)); }

int32_t DeletePlatform(const UString& path) {
  const std::wstring wide = WidePath(path);
  if (!::DeleteFileW(wide.c_str())) return ErrorResult(::GetLastError());
  return kOk;
}

int32_t SeekPlatform(intptr_t handle, int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(AsHandle(handle), distance, nullptr, FILE_BEGIN)) return kSystemFailure;
  return kOk;
}

int32_t ReadPlatform(intptr_t handle, unsigned char* buffer, uint32_t count, uint32_t& done) {
  while (done < count) {
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle), buffer + done, count - done, &got, nullptr)) {
      return kSystemFailure;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return kOk;
}

int32_t WritePlatform(intptr_t handle, const unsigned char* buffer, uint32_t count,
                      uint32_t& done) {
  while (done < count) {
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle), buffer + done, count - done, &put, nullptr)) {
      return kSystemFailure;
    }
    if (put == 0) return kSystemFailure;
    done += put;
  }
  return kOk;
}

#else

int32_t ErrorResult(int error) {
  if (error == ENOENT || error == ENOTDIR) return kNoSuchFile;
  return kSystemFailure;
}

// POSIX has no share modes, so they are kept here the way Win32 keeps them:
// every open file is listed with its access and share mode, and an open or a
// deletion that the share modes of the files already open do not allow fails
// as a sharing violation (-1). The share modes in use never allow deletion.
struct OpenEntry {
  dev_t device;
  ino_t inode;
  int fd;
  bool read;
  bool write;
  bool share_read;
};

std::mutex& OpenFilesMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::vector<OpenEntry>& OpenFiles() {
  static auto* entries = new std::vector<OpenEntry>();
  return *entries;
}

bool Conflicts(const OpenEntry& open, bool read, bool write, bool share_read) {
  if ((read && !open.share_read) || write) return true;
  return (open.read && !share_read) || open.write;
}

// Whether a file that is open now stands in the way of opening (or, with
// `deleting`, of deleting) the file at `native`.
bool SharingViolation(const std::string& native, bool read, bool write, bool share_read,
                      bool deleting) {
  struct stat info;
  if (::stat(native.c_str(), &info) != 0) return false;
  for (const OpenEntry& open : OpenFiles()) {
    if (open.device != info.st_dev || open.inode != info.st_ino) continue;
    if (deleting || Conflicts(open, read, write, share_read)) return true;
  }
  return false;
}

int32_t OpenPlatform(const UString& path, bool read, bool write, bool share_read, bool create,
                     intptr_t& handle) {
  const std::string native = MakeStdString(path);
  int flags = O_CLOEXEC;
  if (read && write) {
    flags |= O_RDWR;
  } else if (write) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (create) flags |= O_CREAT | O_TRUNC;
  const std::lock_guard<std::mutex> lock(OpenFilesMutex());
  if (SharingViolation(native, read, write, share_read, false)) return kSystemFailure;
  // The entry's room is taken before the open, which may truncate the file.
  std::vector<OpenEntry>& entries = OpenFiles();
  if (!foundation_internal::AllocationAllowed()) return kNoMemory;
  if (entries.size() == entries.capacity()) {
    entries.reserve(entries.size() < 8 ? 8 : entries.size() * 2);
  }
  int fd = -1;
  do {
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorResult(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kSystemFailure;
  }
  entries.push_back({info.st_dev, info.st_ino, fd, read, write, share_read});
  handle = fd;
  return kOk;
}

void ClosePlatform(intptr_t handle) {
  const int fd = static_cast<int>(handle);
  {
    const std::lock_guard<std::mutex> lock(OpenFilesMutex());
    std::vector<OpenEntry>& entries = OpenFiles();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->fd != fd) continue;
      entries.erase(it);
      break;
    }
  }
  ::close(fd);
}

int32_t DeletePlatform(const UString& path) {
  const std::string native = MakeStdString(path);
  const std::lock_guard<std::mutex> lock(OpenFilesMutex());
  if (SharingViolation(native, false, false, false, true)) return kSystemFailure;
  if (::unlink(native.c_str()) != 0) return ErrorResult(errno);
  return kOk;
}

int32_t SeekPlatform(intptr_t handle, int64_t offset) {
  if (::lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return kSystemFailure;
  }
  return kOk;
}

int32_t ReadPlatform(intptr_t handle, unsigned char* buffer, uint32_t count, uint32_t& done) {
  while (done < count) {
    const ssize_t got = ::read(static_cast<int>(handle), buffer + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kSystemFailure;
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint32_t>(got);
  }
  return kOk;
}

int32_t WritePlatform(intptr_t handle, const unsigned char* buffer, uint32_t count,
                      uint32_t& done) {
  while (done < count) {
    const ssize_t put = ::write(static_cast<int>(handle), buffer + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return kSystemFailure;
    }
    if (put == 0) return kSystemFailure;
    done += static_cast<uint32_t>(put);
  }
  return kOk;
}

#endif

// Adds to a count of a file object. Only the object's own calls write its
// counts, one call at a time, so a load and a store do it without a locked
// instruction; the control surface reads them meanwhile, hence atomic_ref.
void Add(int64_t& count, int64_t by = 1) {
  std::atomic_ref<int64_t> ref(count);
  ref.store(ref.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

static_assert(std::atomic_ref<int64_t>::is_always_lock_free);

int64_t Load(int64_t& count) {
  return std::atomic_ref<int64_t>(count).load(std::memory_order_relaxed);
}

void AddCalls(foundation_internal::FileCalls& to, const foundation_internal::FileCalls& calls,
              int64_t sign) {
  to.seeks += sign * calls.seeks;
  to.reads += sign * calls.reads;
  to.writes += sign * calls.writes;
  to.bytes_read += sign * calls.bytes_read;
  to.bytes_written += sign * calls.bytes_written;
}

OpenMemoryFile& MemoryOf(intptr_t handle) { return *reinterpret_cast<OpenMemoryFile*>(handle); }

// The calls on an open file, on disk or in memory.
int32_t SeekOpen(intptr_t handle, uint32_t state, int64_t offset) {
  if ((state & kStateMemory) != 0) return SeekMemoryFile(MemoryOf(handle), offset);
  return SeekPlatform(handle, offset);
}

int32_t ReadOpen(intptr_t handle, uint32_t state, unsigned char* buffer, uint32_t count,
                 uint32_t& done) {
  if ((state & kStateMemory) != 0) return ReadMemoryFile(MemoryOf(handle), buffer, count, done);
  return ReadPlatform(handle, buffer, count, done);
}

int32_t WriteOpen(intptr_t handle, uint32_t state, const unsigned char* buffer, uint32_t count,
                  uint32_t& done) {
  if ((state & kStateMemory) != 0) return WriteMemoryFile(MemoryOf(handle), buffer, count, done);
  return WritePlatform(handle, buffer, count, done);
}

// Closes an open file without counting a Close call.
void CloseIfOpen(intptr_t& handle, uint32_t& state) {
  if ((state & kStateOpen) == 0) return;
  if ((state & kStateMemory) != 0) {
    CloseMemoryFile(&MemoryOf(handle));
  } else {
    ClosePlatform(handle);
  }
  handle = kNoHandle;
  state = 0;
  Bump(Counters().files_open, -1);
}

}  // namespace

// The file objects alive, in a list that only construction and destruction
// change, and the calls of the objects already gone. Summing the calls takes
// the list's lock; the calls themselves take none.
class FileRegistry {
 public:
  static void Enter(File& file) {
    const std::lock_guard<foundation_internal::Lock> lock(list_.mutex);
    file.previous_ = nullptr;
    file.next_ = list_.first;
    if (list_.first != nullptr) list_.first->previous_ = &file;
    list_.first = &file;
  }

  // The object's calls stay counted among those of the objects gone.
  static void Leave(File& file) {
    const std::lock_guard<foundation_internal::Lock> lock(list_.mutex);
    if (file.previous_ != nullptr) {
      file.previous_->next_ = file.next_;
    } else {
      list_.first = file.next_;
    }
    if (file.next_ != nullptr) file.next_->previous_ = file.previous_;
    AddCalls(list_.gone, CallsOf(file), 1);
  }

  static foundation_internal::FileCalls SinceReset() {
    const std::lock_guard<foundation_internal::Lock> lock(list_.mutex);
    foundation_internal::FileCalls calls = Total();
    AddCalls(calls, list_.at_reset, -1);
    return calls;
  }

  static void Reset() {
    const std::lock_guard<foundation_internal::Lock> lock(list_.mutex);
    list_.at_reset = Total();
  }

 private:
  struct List {
    foundation_internal::Lock mutex;
    File* first = nullptr;
    foundation_internal::FileCalls gone;
    foundation_internal::FileCalls at_reset;  // Total() at the last Reset
  };

  static foundation_internal::FileCalls CallsOf(File& file) {
    return {Load(file.seeks_), Load(file.reads_), Load(file.writes_), Load(file.bytes_read_),
            Load(file.bytes_written_)};
  }

  // Under the lock.
  static foundation_internal::FileCalls Total() {
    foundation_internal::FileCalls calls = list_.gone;
    for (File* file = list_.first; file != nullptr; file = file->next_) {
      AddCalls(calls, CallsOf(*file), 1);
    }
    return calls;
  }

  // Constant-initialised and never destroyed with anything to do, so that
  // file objects in other libraries' static storage may come and go at exit.
  static constinit List list_;
};

constinit FileRegistry::List FileRegistry::list_;

File::File()
    : handle_(kNoHandle),
      state_(0),
      seeks_(0),
      reads_(0),
      writes_(0),
      bytes_read_(0),
      bytes_written_(0),
      previous_(nullptr),
      next_(nullptr) {
  FileRegistry::Enter(*this);
  Bump(Counters().file_objects_alive);
}

File::~File() {
  CloseIfOpen(handle_, state_);
  FileRegistry::Leave(*this);
  Bump(Counters().file_objects_alive, -1);
}

// An open file is closed first, so a Create that fails, for whatever reason,
// leaves the object not open.
int32_t File::Create(const UString& path, FileAccessFlags access, FileShareModeFlags share,
                     FileCreateDispositionFlags disposition, FileAttributesFlags attributes,
                     bool /*flag*/) {
  Bump(Counters().creates);
  CloseIfOpen(handle_, state_);
  const foundation_internal::FaultDecision fault = NextCall(FaultOp::kCreate);
  if (fault.fail) return fault.result;

  const bool read = (access & kFileAccessRead) != 0;
  const bool write = (access & kFileAccessWrite) != 0;
  const bool create = disposition == kFileCreateAlways;
  if ((access & ~uint32_t{kFileAccessRead | kFileAccessWrite}) != 0 || (!read && !write)) {
    return kBadArgument;
  }
  if (share != kFileShareNone && share != kFileShareRead) return kBadArgument;
  if (disposition != kFileCreateAlways && disposition != kFileOpenExisting) return kBadArgument;
  if (create && !write) return kBadArgument;
  if (attributes != 0 && attributes != kFileAttributeNormal) return kBadArgument;
  if (HasNulUnit(path)) return kBadArgument;

  const bool share_read = share == kFileShareRead;
  intptr_t handle = kNoHandle;
  uint32_t kind = 0;
  int32_t result = kNoMemory;
  OpenMemoryFile* memory = nullptr;
  if (foundation_internal::OpenMemoryFileAt(path, read, write, share_read, create, memory,
                                            result)) {
    handle = reinterpret_cast<intptr_t>(memory);
    kind = kStateMemory;
  } else {
    try {
      result = OpenPlatform(path, read, write, share_read, create, handle);
    } catch (const std::bad_alloc&) {
      // Nothing was opened.
    }
  }
  if (result != kOk) return result;
  handle_ = handle;
  state_ = kStateOpen | kind | (read ? kStateRead : 0u) | (write ? kStateWrite : 0u);
  Bump(Counters().files_open);
  return kOk;
}

int32_t File::Delete(const UString& path) {
  Bump(Counters().deletes);
  if (HasNulUnit(path)) return kBadArgument;
  int32_t result = kNoMemory;
  if (foundation_internal::DeleteMemoryFileAt(path, result)) return result;
  try {
    return DeletePlatform(path);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int32_t File::SetFilePointer(int64_t offset, FilePointerMoveMethod method) {
  Add(seeks_);
  const foundation_internal::FaultDecision fault = NextCall(FaultOp::kSeek);
  if (fault.fail) return fault.result;
  if ((state_ & kStateOpen) == 0) return kNotOpen;
  if (method != kFilePointerBegin || offset < 0) return kBadArgument;
  return SeekOpen(handle_, state_, offset);
}

// On a failure of the system midway, `count_read` still tells what arrived.
int32_t File::Read(void* buffer, uint32_t count, uint32_t& count_read) {
  count_read = 0;
  Add(reads_);
  const foundation_internal::FaultDecision fault = NextCall(FaultOp::kRead);
  if (fault.fail) return fault.result;
  if ((state_ & kStateOpen) == 0) return kNotOpen;
  if ((state_ & kStateRead) == 0) return kNotPermitted;
  if (buffer == nullptr && count != 0) return kBadArgument;
  const uint32_t wanted = count < fault.read_limit ? count : fault.read_limit;
  uint32_t done = 0;
  const int32_t result =
      ReadOpen(handle_, state_, static_cast<unsigned char*>(buffer), wanted, done);
  count_read = done;
  if (fault.read_overstated != 0 && result >= 0) {
    count_read =
        count > UINT32_MAX - fault.read_overstated ? UINT32_MAX : count + fault.read_overstated;
  }
  Add(bytes_read_, done);
  return result;
}

// On a failure of the system midway, `count_written` still tells what left.
int32_t File::Write(const void* buffer, uint32_t count, uint32_t& count_written) {
  count_written = 0;
  Add(writes_);
  const foundation_internal::FaultDecision fault = NextCall(FaultOp::kWrite);
  if (fault.fail) return fault.result;
  if ((state_ & kStateOpen) == 0) return kNotOpen;
  if ((state_ & kStateWrite) == 0) return kNotPermitted;
  if (buffer == nullptr && count != 0) return kBadArgument;
  const uint32_t wanted = count < fault.write_limit ? count : fault.write_limit;
  uint32_t done = 0;
  const int32_t result =
      WriteOpen(handle_, state_, static_cast<const unsigned char*>(buffer), wanted, done);
  count_written = done;
  Add(bytes_written_, done);
  return result;
}

void File::Close() {
  Bump(Counters().closes);
  CloseIfOpen(handle_, state_);
}

}  // namespace Tarn

namespace foundation_internal {

FileCalls FileCallsSinceReset() { return Tarn::FileRegistry::SinceReset(); }

void ResetFileCalls() { Tarn::FileRegistry::Reset(); }

}  // namespace foundation_internal
