#include "support/sparse_file.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace aiff_test {
namespace {

// Asks the file system to keep unwritten ranges of the file unallocated:
// NTFS allocates them unless the file is marked sparse; POSIX file systems
// that can keep holes always do.
void MarkSparse(const std::filesystem::path& path) {
#if defined(_WIN32)
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(file);
#else
  (void)path;
#endif
}

// The bytes the file system has set aside for the file; UINT64_MAX when it
// cannot tell.
uint64_t AllocatedBytes(const std::filesystem::path& path) {
#if defined(_WIN32)
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return UINT64_MAX;
  FILE_STANDARD_INFO info{};
  const BOOL ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
  CloseHandle(file);
  return ok ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : UINT64_MAX;
#else
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(status.st_blocks) * 512;
#endif
}

}  // namespace

bool WriteSparseFile(const std::filesystem::path& path, const aiffwriter::Bytes& head,
                     uint64_t length, const aiffwriter::Bytes& tail) {
  aiffwriter::WriteFile(path, head);
  MarkSparse(path);
  std::error_code error;
  std::filesystem::resize_file(path, length, error);
  // Most of the file must be a hole: a file system that allocates it would
  // fill the disk for nothing.
  if (error || AllocatedBytes(path) > length / 2) {
    std::filesystem::remove(path, error);
    return false;
  }
  PatchFile(path, length - tail.size(), tail);
  return true;
}

void PatchFile(const std::filesystem::path& path, uint64_t offset, const aiffwriter::Bytes& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + path.string());
}

}  // namespace aiff_test
