// The Windows half of the replace policy (output_file.h): devices and pipes
// by what the opened handle is, read-only files refused, and a temporary
// file moved over the old one with MoveFileExW.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "cleanup.h"
#include "output_file.h"
#include "output_platform.h"
#include "text.h"

namespace importhost {

namespace output_platform {

namespace {

// The longest file name most file systems take, in UTF-16 units.
constexpr std::size_t kDefaultNameMax = 255;

}  // namespace

int OpenForWriting(const std::filesystem::path& path, bool create_new, uint32_t) {
  const int flags = _O_WRONLY | _O_BINARY | (create_new ? _O_CREAT | _O_EXCL : 0);
  return _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

bool WriteAll(int fd, const void* data, std::size_t size, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int written = _write(fd, bytes, piece);
    if (written < 0) {
      error = errno;
      return false;
    }
    if (written == 0) {
      error = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int CloseFd(int fd) { return _close(fd); }

std::FILE* OpenForReading(const std::filesystem::path& path) {
  return _wfopen(path.c_str(), L"rb");
}

std::size_t NameMax(const std::filesystem::path&) { return kDefaultNameMax; }

std::wstring CutName(const std::wstring& name, std::size_t units) {
  if (name.size() <= units) return name;
  std::size_t end = units;
  // Not between the halves of a surrogate pair.
  if (end > 0 && name[end] >= 0xDC00 && name[end] < 0xE000) --end;
  return name.substr(0, end);
}

}  // namespace output_platform

namespace {

using namespace output_platform;

// Devices (NUL, CON, COM1, ...) and pipes are written through; Windows shows
// them as FILE_TYPE_CHAR and FILE_TYPE_PIPE.
bool IsWindowsDevice(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace

bool IsStandardOutputName(const std::string& path) { return path == "-"; }

bool OutputFile::is_terminal() const {
  if ((kind_ != Kind::kStandardOutput && kind_ != Kind::kWriteThrough) || fd_ < 0) return false;
  // _isatty is true for every character device, NUL too: only a console
  // answers GetConsoleMode.
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &mode) != 0;
}

void OutputFile::OpenStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

bool OutputFile::OpenNamed(const std::string& path, std::string& error) {
  const std::filesystem::path given = PathFromUtf8(path);
  // Windows shows devices such as NUL as files, or not at all; what the
  // opened handle is says which they are. A file that exists is opened
  // without being changed.
  const int device_fd = OpenForWriting(given, false, 0);
  if (device_fd >= 0) {
    if (IsWindowsDevice(device_fd)) {
      fd_ = device_fd;
      owns_fd_ = true;
      kind_ = Kind::kWriteThrough;
      return true;
    }
    CloseFd(device_fd);
  }
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(given, status_error);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::directory) {
    error = CannotWrite(path, SystemReason(EISDIR));
    return false;
  }
  if (type != std::filesystem::file_type::not_found && status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
  // A regular file, or none yet: the temporary file goes beside the file the
  // links end at.
  const std::filesystem::path target = FollowSymlinks(given, status_error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
  return OpenReplacement(target, error);
}

bool OutputFile::OpenReplacement(const std::filesystem::path& target, std::string& error) {
  std::error_code status_error;
  replaces_existing_ = std::filesystem::exists(target, status_error);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (replaces_existing_) {
    // A read-only file may not be replaced.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      error = CannotWrite(name_, SystemReason(EACCES));
      return false;
    }
  }
  if (const std::string problem = FolderProblem(name_, folder); !problem.empty()) {
    error = problem;
    return false;
  }
  return CreateTemporary(target, folder, 0666, error);
}

bool OutputFile::CommitReplacement(std::string& error) {
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    cleanup::SetDescriptor(slot_, -1);
    if (CloseFd(fd) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      Discard();
      return false;
    }
  }
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    error = CannotWrite(name_, std::system_category().message(static_cast<int>(code)));
    Discard();
    return false;
  }
  cleanup::Forget(slot_);
  slot_ = -1;
  temp_exists_ = false;
  return true;
}

}  // namespace importhost
