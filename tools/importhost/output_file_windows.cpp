// The Windows half of the replace policy (output_file.h): devices and pipes
// by what the opened handle is, read-only files refused, and a temporary
// file (or the file a writer made in a private folder) moved over the old
// one with MOVEFILE_REPLACE_EXISTING. Files with other hard links and the
// owner are not looked at: a replacement is a new file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <direct.h>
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

int64_t WriteSome(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int64_t ReadAt(int fd, uint64_t offset, void* data, std::size_t size) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return _read(fd, data, piece);
}

int CloseFd(int fd) { return _close(fd); }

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

std::string LastError() { return std::system_category().message(static_cast<int>(GetLastError())); }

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
  const int device_fd = _wopen(given.c_str(), _O_WRONLY | _O_BINARY);
  if (device_fd >= 0) {
    if (IsWindowsDevice(device_fd)) {
      fd_ = device_fd;
      owns_fd_ = true;
      kind_ = Kind::kWriteThrough;
      return true;
    }
    _close(device_fd);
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
  target_ = FollowSymlinks(given, status_error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
  const std::filesystem::path folder = FolderOf(target_);
  replaces_existing_ = std::filesystem::exists(target_, status_error);
  if (replaces_existing_) {
    // A read-only file may not be replaced.
    const DWORD attributes = GetFileAttributesW(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      error = CannotWrite(path, SystemReason(EACCES));
      return false;
    }
  }
  const std::filesystem::file_status folder_status = std::filesystem::status(folder, status_error);
  if (folder_status.type() == std::filesystem::file_type::not_found) {
    error =
        CannotWrite(path, SystemReason(ENOENT) + " (no folder " + Quoted(PathToUtf8(folder)) + ")");
    return false;
  }
  if (!std::filesystem::is_directory(folder_status)) {
    error = CannotWrite(path, SystemReason(ENOTDIR));
    return false;
  }

  return CreateTemporary(
      folder,
      [](const std::filesystem::path& temp) {
        return _wopen(temp.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
      },
      error);
}

bool OutputFile::MakePrivateFolder(std::string& error) {
  const FolderPlace place = PrivateFolderPlace(kind_ == Kind::kReplace, target_);
  return CreatePrivateFolder(
      place.parent, place.base,
      [](const std::filesystem::path& folder) { return _wmkdir(folder.c_str()) == 0 ? 0 : errno; },
      error);
}

bool OutputFile::HandOver(const std::string& file_name, std::u16string& writer_path,
                          std::string& error) {
  // Beside a regular output, the folder takes the temporary file's place.
  if (kind_ == Kind::kReplace) RemoveTemporary();
  handed_file_ = PathFromUtf8(file_name);
  if (!MakePrivateFolder(error)) return false;
  handed_file_ = private_ / handed_file_;
  writer_path = handed_file_.u16string();
  return true;
}

bool OutputFile::TakeBack(std::string& error) {
  taken_fd_ = _wopen(handed_file_.c_str(), _O_RDONLY | _O_BINARY);
  if (taken_fd_ < 0) {
    error = TakeBackError(SystemReason(errno));
    return false;
  }
  struct _stat64 info {};
  if (_fstat64(taken_fd_, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    error = TakeBackError("it is not a regular file");
    _close(taken_fd_);
    taken_fd_ = -1;
    return false;
  }
  return true;
}

uint64_t OutputFile::taken_size() const {
  struct _stat64 info {};
  return taken_fd_ >= 0 && _fstat64(taken_fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size)
                                                           : 0;
}

std::u16string OutputFile::taken_path() const { return handed_file_.u16string(); }

bool OutputFile::CommitReplacement(std::string& error) {
  // What is put in place: the temporary file, or the file a writer made in
  // the private folder. Windows moves only a file that nothing holds open.
  const bool taken = taken_fd_ >= 0;
  int& fd = taken ? taken_fd_ : fd_;
  if (fd < 0) {
    error = CannotWrite(name_, SystemReason(EBADF));
    Discard();
    return false;
  }
  const int closing = fd;
  fd = -1;
  if (_close(closing) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    Discard();
    return false;
  }
  const std::filesystem::path& content = taken ? handed_file_ : temp_;
  if (!MoveFileExW(content.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = CannotWrite(name_, LastError());
    Discard();
    return false;
  }
  Placed(taken);
  RemovePrivateFolder();
  return true;
}

void OutputFile::RemoveTemporary() {
  if (!temp_exists_) return;
  if (fd_ >= 0 && owns_fd_) _close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  _wunlink(temp_.c_str());
  cleanup::Forget(temp_slot_);
  temp_slot_ = -1;
  temp_exists_ = false;
}

void OutputFile::RemovePrivateFolder() {
  if (taken_fd_ >= 0) _close(taken_fd_);
  taken_fd_ = -1;
  if (private_.empty()) return;
  if (!handed_file_.empty()) _wunlink(handed_file_.c_str());
  _wrmdir(private_.c_str());
  private_.clear();
  cleanup::Forget(private_slot_);
  private_slot_ = -1;
}

void OutputFile::CloseAll() {
  if (fd_ >= 0 && owns_fd_) _close(fd_);
  fd_ = -1;
  owns_fd_ = false;
}

}  // namespace importhost
