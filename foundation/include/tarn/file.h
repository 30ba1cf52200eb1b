// Tarn::File, the host's file object. Every call returns a negative int32_t on
// failure; no call throws.
#pragma once

#include <cstdint>

#include "tarn/export.h"
#include "tarn/string.h"

namespace Tarn {

class FileRegistry;

enum FileAccessFlags : uint32_t {
  kFileAccessRead = 1,
  kFileAccessWrite = 2,
};

enum FileShareModeFlags : uint32_t {
  kFileShareNone = 0,
  kFileShareRead = 1,
};

enum FileCreateDispositionFlags : uint32_t {
  kFileCreateAlways = 2,  // create an empty file, replacing any file there
  kFileOpenExisting = 8,  // open a file that exists
};

enum FileAttributesFlags : uint32_t {
  kFileAttributeNormal = 1,
};

enum FilePointerMoveMethod : uint32_t {
  kFilePointerBegin = 0,
};

class TARN_API File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates the file at `path`. The supported combinations are
  // (read, share read, open existing, normal) and
  // (write, share none, create always, normal).
  int32_t Create(const UString& path, FileAccessFlags access, FileShareModeFlags share,
                 FileCreateDispositionFlags disposition, FileAttributesFlags attributes, bool flag);

  // Deletes the file at `path`; negative when there was none to delete.
  static int32_t Delete(const UString& path);

  // Moves the position; only kFilePointerBegin is supported.
  int32_t SetFilePointer(int64_t offset, FilePointerMoveMethod method);

  // Reads up to `count` bytes at the position, which advances. At the end of
  // the file it succeeds with a smaller `count_read`, possibly 0.
  int32_t Read(void* buffer, uint32_t count, uint32_t& count_read);

  // Writes `count` bytes at the position, which advances.
  int32_t Write(const void* buffer, uint32_t count, uint32_t& count_written);

  // Closes the file; harmless on a file that is not open.
  void Close();

 private:
  friend class FileRegistry;

  intptr_t handle_;
  uint32_t state_;
  // The calls of this object, which the control surface sums over every
  // object alive and those gone, and the object's place in the list it sums
  // them from. Only the object's own calls write them.
  int64_t seeks_;
  int64_t reads_;
  int64_t writes_;
  int64_t bytes_read_;
  int64_t bytes_written_;
  File* previous_;
  File* next_;
};

}  // namespace Tarn
