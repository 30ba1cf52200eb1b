#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace importhost {
namespace {

#if defined(_WIN32)
using NativeChar = wchar_t;
int ProcessId() { return _getpid(); }
#else
using NativeChar = char;
int ProcessId() { return static_cast<int>(getpid()); }
#endif

std::string SystemReason(int error) { return std::generic_category().message(error); }

// --- Removal of temporary files on a signal --------------------------------
//
// The handler may only use what is safe in a signal handler, so the paths
// are kept as fixed arrays of native characters, filled before the entry is
// marked used.

constexpr std::size_t kMaxPendingFiles = 4;
constexpr std::size_t kMaxPathUnits = 4096;

struct PendingFile {
  NativeChar path[kMaxPathUnits];
  // Windows deletes no file that is still open, so the handler closes it
  // first; -1 when this process does not hold it open.
  volatile std::sig_atomic_t fd;
  volatile std::sig_atomic_t used;
};

PendingFile g_pending[kMaxPendingFiles];

extern "C" void RemovePendingFilesAndExit(int signal_number) {
  for (PendingFile& pending : g_pending) {
    if (pending.used == 0) continue;
#if defined(_WIN32)
    if (pending.fd >= 0) _close(pending.fd);
    _wunlink(pending.path);
#else
    unlink(pending.path);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#if defined(_WIN32)
  for (int signal_number : {SIGINT, SIGTERM}) {
    std::signal(signal_number, RemovePendingFilesAndExit);
  }
#else
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = RemovePendingFilesAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

// Marks `path` for removal on a signal; returns the slot, or -1 when the
// path is too long to keep (it is then only removed on a normal exit).
int AddPending(const std::filesystem::path& path) {
  InstallHandlers();
  const std::basic_string<NativeChar> native = path.native();
  if (native.size() >= kMaxPathUnits) return -1;
  for (std::size_t slot = 0; slot < kMaxPendingFiles; ++slot) {
    PendingFile& pending = g_pending[slot];
    if (pending.used != 0) continue;
    std::memcpy(pending.path, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
    pending.fd = -1;
    pending.used = 1;
    return static_cast<int>(slot);
  }
  return -1;
}

// Records the descriptor this process holds `path` open with (-1: none).
void SetPendingFd(const std::filesystem::path& path, int fd) {
  const std::basic_string<NativeChar> native = path.native();
  for (PendingFile& pending : g_pending) {
    if (pending.used != 0 && native == pending.path) pending.fd = fd;
  }
}

void RemovePending(const std::filesystem::path& path) {
  const std::basic_string<NativeChar> native = path.native();
  for (PendingFile& pending : g_pending) {
    if (pending.used != 0 && native == pending.path) pending.used = 0;
  }
}

// --- Platform calls ----------------------------------------------------------

int OpenForWriting(const std::filesystem::path& path, bool create_new, uint32_t mode) {
  int fd = -1;
#if defined(_WIN32)
  const int flags = _O_WRONLY | _O_BINARY | (create_new ? _O_CREAT | _O_EXCL : 0);
  fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  (void)mode;
#else
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (create_new ? O_CREAT | O_EXCL : 0);
  do {
    fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
#endif
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
#if defined(_WIN32)
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int written = _write(fd, bytes, piece);
#else
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
#endif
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

int CloseFd(int fd) {
#if defined(_WIN32)
  return _close(fd);
#else
  return close(fd);
#endif
}

void RemoveFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The file a chain of symlinks ends at (which may not exist yet); `path`
// itself when it is no symlink.
std::filesystem::path FollowSymlinks(std::filesystem::path path, std::error_code& error) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
      error.clear();
      return path;
    }
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return path;
}

#if defined(_WIN32)
// Devices (NUL, CON, COM1, ...) and pipes are written through; Windows shows
// them as FILE_TYPE_CHAR and FILE_TYPE_PIPE.
bool IsWindowsDevice(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
#endif

}  // namespace

bool SameFile(const std::string& input, const std::string& output) {
  if (output == "-") return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(PathFromUtf8(input), PathFromUtf8(output), error);
  return same && !error;
}

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "cannot write '" + path + "': " + reason;
}

OutputFile::~OutputFile() {
  CloseDescriptor();
  Discard();
}

void OutputFile::CloseDescriptor() {
  if (temp_exists_) SetPendingFd(temp_, -1);
  if (fd_ >= 0 && owns_fd_) CloseFd(fd_);
  fd_ = -1;
  owns_fd_ = false;
}

void OutputFile::Discard() {
  if (!temp_exists_) return;
  CloseDescriptor();
  RemoveFile(temp_);
  RemovePending(temp_);
  temp_exists_ = false;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  name_ = path == "-" ? "standard output" : path;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    fd_ = 1;
    owns_fd_ = false;
    kind_ = Kind::kStandardOutput;
    return true;
  }
  if (path.empty()) {
    error = CannotWrite(path, SystemReason(ENOENT));
    return false;
  }

  std::error_code status_error;
  const std::filesystem::path target = FollowSymlinks(PathFromUtf8(path), status_error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
#if defined(_WIN32)
  // Windows shows devices such as NUL as files, or not at all; what the
  // opened handle is says which they are. A file that exists is opened
  // without being changed.
  const int device_fd = OpenForWriting(target, false, 0);
  if (device_fd >= 0) {
    if (IsWindowsDevice(device_fd)) {
      fd_ = device_fd;
      owns_fd_ = true;
      kind_ = Kind::kWriteThrough;
      return true;
    }
    CloseFd(device_fd);
  }
#endif
  const std::filesystem::file_status status = std::filesystem::status(target, status_error);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::directory) {
    error = CannotWrite(path, SystemReason(EISDIR));
    return false;
  }
  if (type == std::filesystem::file_type::not_found) return OpenReplacement(target, error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }

#if defined(_WIN32)
  return OpenReplacement(target, error);
#else
  if (type != std::filesystem::file_type::regular) {
    // Opening a FIFO waits for its reader, as it does for sox.
    const int fd = OpenForWriting(target, false, 0);
    if (fd < 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    fd_ = fd;
    owns_fd_ = true;
    kind_ = Kind::kWriteThrough;
    return true;
  }
  // The user's own permission, not the file's mode bits: root may write a
  // file of mode 444, as it may with sox.
  if (access(target.c_str(), W_OK) != 0) {
    error = CannotWrite(path, SystemReason(errno));
    return false;
  }
  return OpenReplacement(target, error);
#endif
}

bool OutputFile::OpenReplacement(const std::filesystem::path& target, std::string& error) {
  target_ = target;
  std::error_code status_error;
  replaces_existing_ = std::filesystem::exists(target, status_error);
#if defined(_WIN32)
  if (replaces_existing_) {
    // A read-only file may not be replaced.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      error = CannotWrite(name_, SystemReason(EACCES));
      return false;
    }
  }
#else
  struct stat old {};
  bool have_old = false;
  if (replaces_existing_ && stat(target.c_str(), &old) == 0) {
    have_old = true;
    old_mode_ = static_cast<uint32_t>(old.st_mode & 07777);
    old_owner_ = static_cast<int64_t>(old.st_uid);
    old_group_ = static_cast<int64_t>(old.st_gid);
    has_other_names_ = old.st_nlink > 1;
  }
#endif

  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::filesystem::file_status folder_status = std::filesystem::status(folder, status_error);
  if (folder_status.type() == std::filesystem::file_type::not_found) {
    error = CannotWrite(name_, SystemReason(ENOENT) + " (no folder '" + PathToUtf8(folder) + "')");
    return false;
  }
  if (!std::filesystem::is_directory(folder_status)) {
    error = CannotWrite(name_, SystemReason(ENOTDIR));
    return false;
  }

  temp_ = target;
  temp_ += PathFromUtf8(".partial-" + std::to_string(ProcessId()));
  AddPending(temp_);
  const int fd = OpenForWriting(temp_, true, 0666);
  if (fd < 0) {
    const int open_error = errno;
    RemovePending(temp_);
    std::string reason = SystemReason(open_error);
    // The file itself may be writable while its folder is not.
    if (open_error == EACCES || open_error == EROFS) {
      reason += " (a new file cannot be made in '" + PathToUtf8(folder) + "')";
    }
    error = CannotWrite(name_, reason);
    return false;
  }
  temp_exists_ = true;
  fd_ = fd;
  owns_fd_ = true;
  SetPendingFd(temp_, fd);
#if !defined(_WIN32)
  if (have_old) KeepOwnerAndMode();
#endif
  kind_ = Kind::kReplace;
  return true;
}

void OutputFile::KeepOwnerAndMode() {
#if !defined(_WIN32)
  if (old_owner_ < 0) return;
  // The owner first, since a change of owner clears the set-ID bits. Only
  // root may give a file away; for anyone else the file stays theirs.
  if (chown(temp_.c_str(), static_cast<uid_t>(old_owner_), static_cast<gid_t>(old_group_)) != 0) {
    errno = 0;
  }
  chmod(temp_.c_str(), static_cast<mode_t>(old_mode_));
#endif
}

bool OutputFile::Write(const void* data, std::size_t size, std::string& error) {
  if (size == 0) return true;
  int write_error = 0;
  if (fd_ < 0) {
    error = CannotWrite(name_, SystemReason(EBADF));
    return false;
  }
  if (!WriteAll(fd_, data, size, write_error)) {
    error = CannotWrite(name_, SystemReason(write_error));
    return false;
  }
  return true;
}

std::filesystem::path OutputFile::HandOver() {
  CloseDescriptor();
  return temp_;
}

bool OutputFile::CopyIntoTarget(std::string& error) {
  // A file with more than one name: its new bytes go into it, so that every
  // name sees them. The old bytes are gone from here on, but the whole
  // output is ready in the temporary file.
  const int fd = OpenForWriting(target_, false, 0);
  if (fd < 0) {
    error = CannotWrite(name_, SystemReason(errno));
    return false;
  }
  std::error_code size_error;
  std::filesystem::resize_file(target_, 0, size_error);
  std::FILE* in = nullptr;
#if defined(_WIN32)
  in = _wfopen(temp_.c_str(), L"rb");
#else
  in = std::fopen(temp_.c_str(), "rb");
#endif
  bool good = in != nullptr && !size_error;
  int write_error = size_error ? size_error.value() : errno;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (good) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) break;
    good = WriteAll(fd, buffer.data(), got, write_error);
  }
  if (in != nullptr) std::fclose(in);
  if (CloseFd(fd) != 0 && good) {
    good = false;
    write_error = errno;
  }
  if (!good) error = CannotWrite(name_, SystemReason(write_error));
  return good;
}

bool OutputFile::Commit(std::string& error) {
  if (kind_ == Kind::kStandardOutput) {
    if (std::fflush(stdout) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      return false;
    }
    return true;
  }
  if (kind_ == Kind::kWriteThrough) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    if (CloseFd(fd) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      return false;
    }
    return true;
  }
  if (kind_ != Kind::kReplace) {
    error = CannotWrite(name_, SystemReason(EBADF));
    return false;
  }

  if (fd_ >= 0) {
#if !defined(_WIN32)
    // The data on the disk before the name points at it.
    if (fsync(fd_) != 0 && errno != EINVAL) {
      error = CannotWrite(name_, SystemReason(errno));
      Discard();
      return false;
    }
#endif
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    SetPendingFd(temp_, -1);
    if (CloseFd(fd) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      Discard();
      return false;
    }
  }
  // A writer that made the file again (HandOver) made it its own way.
  if (replaces_existing_) KeepOwnerAndMode();

  if (has_other_names_) {
    const bool copied = CopyIntoTarget(error);
    Discard();
    return copied;
  }
#if defined(_WIN32)
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    error = CannotWrite(name_, std::system_category().message(static_cast<int>(code)));
    Discard();
    return false;
  }
#else
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    Discard();
    return false;
  }
#endif
  RemovePending(temp_);
  temp_exists_ = false;
  return true;
}

ScratchFile::ScratchFile(const std::string& suffix) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = ".";
  path_ = folder / PathFromUtf8("importhost-" + std::to_string(ProcessId()) + suffix);
  AddPending(path_);
}

ScratchFile::~ScratchFile() {
  RemoveFile(path_);
  RemovePending(path_);
}

bool ScratchFile::CopyTo(OutputFile& output, std::string& error) const {
  std::FILE* in = nullptr;
#if defined(_WIN32)
  in = _wfopen(path_.c_str(), L"rb");
#else
  in = std::fopen(path_.c_str(), "rb");
#endif
  if (in == nullptr) {
    error = "cannot read the copy '" + PathToUtf8(path_) + "': " + SystemReason(errno);
    return false;
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  bool good = true;
  while (good) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) break;
    good = output.Write(buffer.data(), got, error);
  }
  std::fclose(in);
  return good;
}

}  // namespace importhost
