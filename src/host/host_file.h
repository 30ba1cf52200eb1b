// The plug-in's view of the host's file object. This layer is the only code
// that names foundation types; everything above it uses HostFile.
#pragma once

#include <cstdint>

namespace Tarn {
class File;
}

namespace aiff::host {

// Outcome of one positioned read: `status` is negative when the seek or the
// read failed (the seek's failure is reported as -1), `bytes` is how many bytes
// arrived.
struct ReadResult {
  int32_t status;
  uint32_t bytes;
};

// Owns one Tarn::File. Paths are host memory: UTF-16 code units up to the first
// unit 0, read byte by byte since host memory need not be aligned.
class HostFile {
 public:
  HostFile();
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens an existing file for reading. Negative on failure.
  int32_t OpenForReading(const void* path_units);
  // Deletes any file at the path (the outcome is not examined), then creates
  // an empty file there for writing. Negative when the create fails. The path
  // is converted before anything is deleted, so that running out of memory
  // for it (std::bad_alloc) leaves the old file as it was.
  int32_t ReplaceForWriting(const void* path_units);

  // Whether the last Create succeeded and no Close followed.
  bool is_open() const noexcept { return open_; }

  int32_t Seek(int64_t position);
  int32_t Read(void* buffer, uint32_t count, uint32_t& count_read);
  // Writes all `count` bytes; a short write counts as a failure.
  int32_t Write(const void* buffer, uint32_t count);
  void Close();

 private:
  struct Storage;
  Storage* storage_;
  Tarn::File* file_;
  bool open_ = false;
};

// Seeks to an absolute position, then reads. Every reader goes through here so
// that none relies on a position left by an earlier call.
ReadResult ReadAt(HostFile& file, int64_t position, void* buffer, uint32_t count);

// Whether two host paths name the same file by their text (on Windows,
// ignoring ASCII case and the kind of slash).
bool SamePathText(const void* path_a, const void* path_b);

}  // namespace aiff::host
