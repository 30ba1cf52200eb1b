#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "cleanup.h"
#include "text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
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
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// The longest file name most file systems take (in bytes on POSIX, in UTF-16
// units on Windows), where the system does not say.
constexpr std::size_t kDefaultNameMax = 255;
constexpr char kTempMarker[] = ".partial-";
constexpr std::size_t kRandomChars = 8;
// O_EXCL tries before giving up on a folder full of names that collide.
constexpr int kTempTries = 64;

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

std::FILE* OpenForReading(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// Reads `in` to its end and hands each piece to `take`, which returns false
// to stop. 0 when every piece was taken, -1 when `take` stopped the copy, EIO
// when a read failed (the pieces before it were taken).
int CopyPieces(std::FILE* in,
               const std::function<bool(const unsigned char* data, std::size_t size)>& take) {
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) return std::ferror(in) != 0 ? EIO : 0;
    if (!take(buffer.data(), got)) return -1;
  }
}

void RemoveFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

#if !defined(_WIN32)
// Reserves the blocks of bytes [0, size) of the file, so that writing them
// cannot fail for want of space; 0, or the errno value. Where the file
// system cannot reserve space this fails (EOPNOTSUPP) rather than pretending.
int ReserveSpace(int fd, uint64_t size) {
  if (size == 0) return 0;
#if defined(__linux__)
  int result = 0;
  do {
    result = fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
#else
  return posix_fallocate(fd, 0, static_cast<off_t>(size));
#endif
}
#endif

// A random part for a temporary name: lower-case letters and digits.
std::string RandomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string part;
  uint64_t bits = (uint64_t{device()} << 32) | device();
  for (std::size_t i = 0; i < kRandomChars; ++i) {
    part.push_back(kAlphabet[bits % 36]);
    bits /= 36;
  }
  return part;
}

// The longest file name the folder takes.
std::size_t NameMax(const std::filesystem::path& folder) {
#if defined(_WIN32)
  (void)folder;
  return kDefaultNameMax;
#else
  const long max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : kDefaultNameMax;
#endif
}

// `name` cut to at most `units` without splitting a character.
NativeString CutName(const NativeString& name, std::size_t units) {
  if (name.size() <= units) return name;
  std::size_t end = units;
#if defined(_WIN32)
  // Not between the halves of a surrogate pair.
  if (end > 0 && name[end] >= 0xDC00 && name[end] < 0xE000) --end;
#else
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
#endif
  return name.substr(0, end);
}

// A temporary name beside `target` that fits the folder's name limit
// wherever the target's own name does.
std::filesystem::path TemporaryName(const std::filesystem::path& target,
                                    const std::filesystem::path& folder) {
  const std::filesystem::path marker = PathFromUtf8(kTempMarker + RandomPart());
  const std::size_t limit = NameMax(folder);
  const std::size_t suffix = marker.native().size();
  const NativeString base =
      CutName(target.filename().native(), limit > suffix ? limit - suffix : 0);
  std::filesystem::path name = target;
  name.replace_filename(std::filesystem::path(base + marker.native()));
  return name;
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

bool IsTerminalFd(int fd) {
#if defined(_WIN32)
  // _isatty is true for every character device, NUL too: only a console
  // answers GetConsoleMode.
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
#else
  return isatty(fd) != 0;
#endif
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

std::string SystemReason(int error) { return std::generic_category().message(error); }

bool IsStandardOutputName(const std::string& path) {
  if (path == "-") return true;
#if defined(_WIN32)
  return false;
#else
  return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
#endif
}

bool SameFile(const std::string& input, const std::string& output) {
  if (IsStandardOutputName(output)) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(PathFromUtf8(input), PathFromUtf8(output), error);
  return same && !error;
}

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "cannot write '" + Printable(path) + "': " + reason;
}

OutputFile::~OutputFile() {
  CloseDescriptor();
  Discard();
}

void OutputFile::CloseDescriptor() {
  if (temp_exists_) cleanup::SetDescriptor(slot_, -1);
  if (fd_ >= 0 && owns_fd_) CloseFd(fd_);
  fd_ = -1;
  owns_fd_ = false;
}

void OutputFile::Discard() {
  if (!temp_exists_) return;
  CloseDescriptor();
  RemoveFile(temp_);
  cleanup::Forget(slot_);
  slot_ = -1;
  temp_exists_ = false;
}

bool OutputFile::is_terminal() const {
  return (kind_ == Kind::kStandardOutput || kind_ == Kind::kWriteThrough) && fd_ >= 0 &&
         IsTerminalFd(fd_);
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  name_ = IsStandardOutputName(path) ? "standard output" : path;
  if (IsStandardOutputName(path)) {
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
  if (const std::string problem = NameProblem(path); !problem.empty()) {
    error = CannotWrite(path, "its name " + problem);
    return false;
  }

  const std::filesystem::path given = PathFromUtf8(path);
  std::error_code status_error;
#if defined(_WIN32)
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
#endif
  // The kernel's view, through every link: what the output really is.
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
#if !defined(_WIN32)
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found) {
    // Opened by the name given, so that links the kernel resolves itself
    // (/proc/self/fd/N) work. Opening a FIFO waits for its reader, as it
    // does for sox.
    const int fd = OpenForWriting(given, false, 0);
    if (fd < 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    fd_ = fd;
    owns_fd_ = true;
    kind_ = Kind::kWriteThrough;
    return true;
  }
#endif
  // A regular file, or none yet: the temporary file goes beside the file the
  // links end at.
  const std::filesystem::path target = FollowSymlinks(given, status_error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
#if !defined(_WIN32)
  // The user's own permission, not the file's mode bits: root may write a
  // file of mode 444, as it may with sox.
  if (type == std::filesystem::file_type::regular && access(target.c_str(), W_OK) != 0) {
    error = CannotWrite(path, SystemReason(errno));
    return false;
  }
#endif
  return OpenReplacement(target, error);
}

bool OutputFile::OpenReplacement(const std::filesystem::path& target, std::string& error) {
  target_ = target;
  std::error_code status_error;
  replaces_existing_ = std::filesystem::exists(target, status_error);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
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

  const std::filesystem::file_status folder_status = std::filesystem::status(folder, status_error);
  if (folder_status.type() == std::filesystem::file_type::not_found) {
    error = CannotWrite(name_, SystemReason(ENOENT) + " (no folder '" + PathToUtf8(folder) + "')");
    return false;
  }
  if (!std::filesystem::is_directory(folder_status)) {
    error = CannotWrite(name_, SystemReason(ENOTDIR));
    return false;
  }
#if !defined(_WIN32)
  // In a sticky folder (/tmp) only the owner of a file, the folder's owner
  // or root may rename over it, however writable the file is. Found now,
  // not at the rename after the whole decoding.
  struct stat folder_stat {};
  const uid_t user = geteuid();
  if (have_old && !has_other_names_ && user != 0 && user != old.st_uid &&
      stat(folder.c_str(), &folder_stat) == 0 && (folder_stat.st_mode & S_ISVTX) != 0 &&
      user != folder_stat.st_uid) {
    error = CannotWrite(name_, SystemReason(EPERM) +
                                   " (it belongs to another user in the sticky "
                                   "folder '" +
                                   PathToUtf8(folder) + "', so it cannot be replaced)");
    return false;
  }
#endif

  int fd = -1;
  int open_error = EEXIST;
  for (int attempt = 0; attempt < kTempTries && fd < 0 && open_error == EEXIST; ++attempt) {
    temp_ = TemporaryName(target, folder);
    slot_ = cleanup::Register(temp_);
    fd = OpenForWriting(temp_, true, 0666);
    if (fd < 0) {
      open_error = errno;
      cleanup::Forget(slot_);
      slot_ = -1;
    }
  }
  if (fd < 0) {
    std::string reason = SystemReason(open_error);
    // The file itself may be writable while its folder is not.
    if (open_error == EACCES || open_error == EROFS || open_error == EPERM) {
      reason += " (a new file cannot be made in '" + PathToUtf8(folder) + "')";
    }
    error = CannotWrite(name_, reason);
    return false;
  }
  temp_exists_ = true;
  fd_ = fd;
  owns_fd_ = true;
  cleanup::SetDescriptor(slot_, fd);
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

bool OutputFile::RewriteInPlace(std::string& error) {
#if defined(_WIN32)
  error = CannotWrite(name_, SystemReason(ENOTSUP));
  return false;
#else
  std::error_code size_error;
  const uintmax_t size = std::filesystem::file_size(temp_, size_error);
  if (size_error) {
    error = CannotWrite(name_, size_error.message());
    return false;
  }
  const int fd = OpenForWriting(target_, false, 0);
  if (fd < 0) {
    error = CannotWrite(name_, SystemReason(errno));
    return false;
  }
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    const int stat_error = errno;
    CloseFd(fd);
    error = CannotWrite(name_, SystemReason(stat_error));
    return false;
  }
  // Opened before the reservation, which grows the file to the new size:
  // past this point only the rewrite itself can fail.
  std::FILE* in = OpenForReading(temp_);
  if (in == nullptr) {
    const int read_error = errno;
    CloseFd(fd);
    error = CannotWrite(name_, SystemReason(read_error));
    return false;
  }
  // Every block the new content needs, before one old byte is overwritten.
  if (const int reserve_error = ReserveSpace(fd, size); reserve_error != 0) {
    // A reservation that failed may have grown the file: back to its size.
    if (ftruncate(fd, before.st_size) != 0) errno = 0;
    std::fclose(in);
    CloseFd(fd);
    std::string reason = SystemReason(reserve_error);
    if (reserve_error == EOPNOTSUPP || reserve_error == ENOSYS || reserve_error == EINVAL) {
      reason = "its file system cannot reserve the space to rewrite it safely";
    }
    error = CannotWrite(name_, reason + " (it has other hard links, so it is rewritten in place; " +
                                   std::to_string(size) +
                                   " bytes were needed; the old content is kept)");
    return false;
  }
  bool good = true;
  int write_error = 0;
  {
    const cleanup::SignalsHeld held;
    const int copied = CopyPieces(in, [&](const unsigned char* data, std::size_t count) {
      return WriteAll(fd, data, count, write_error);
    });
    if (copied != 0) {
      good = false;
      if (copied > 0) write_error = copied;
    }
    if (good && ftruncate(fd, static_cast<off_t>(size)) != 0) {
      good = false;
      write_error = errno;
    }
    if (good && fsync(fd) != 0 && errno != EINVAL) {
      good = false;
      write_error = errno;
    }
  }
  std::fclose(in);
  if (CloseFd(fd) != 0 && good) {
    good = false;
    write_error = errno;
  }
  if (!good) error = CannotWrite(name_, SystemReason(write_error));
  return good;
#endif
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
    cleanup::SetDescriptor(slot_, -1);
    if (CloseFd(fd) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      Discard();
      return false;
    }
  }
  // A writer that made the file again (HandOver) made it its own way.
  if (replaces_existing_) KeepOwnerAndMode();

  if (has_other_names_) {
    const bool rewritten = RewriteInPlace(error);
    Discard();
    return rewritten;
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
  cleanup::Forget(slot_);
  slot_ = -1;
  temp_exists_ = false;
  return true;
}

std::unique_ptr<ScratchFile> ScratchFile::Make(const std::string& suffix, std::string& error) {
  std::error_code folder_error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(folder_error);
  if (folder_error) folder = ".";
  int open_error = EEXIST;
  for (int attempt = 0; attempt < kTempTries && open_error == EEXIST; ++attempt) {
    std::filesystem::path path = folder / PathFromUtf8("importhost-" + RandomPart() + suffix);
    if (!PluginPath(path)) {
      error = "the temporary folder '" + Printable(PathToUtf8(folder)) +
              "' has a name that is not valid UTF-8, which the plug-in cannot be given; set "
              "TMPDIR to another folder";
      return nullptr;
    }
    const int slot = cleanup::Register(path);
    const int fd = OpenForWriting(path, true, 0600);
    if (fd >= 0) {
      CloseFd(fd);
      return std::unique_ptr<ScratchFile>(new ScratchFile(std::move(path), slot));
    }
    open_error = errno;
    cleanup::Forget(slot);
  }
  error = "cannot make a scratch file in '" + Printable(PathToUtf8(folder)) +
          "': " + SystemReason(open_error);
  return nullptr;
}

ScratchFile::~ScratchFile() {
  RemoveFile(path_);
  cleanup::Forget(slot_);
}

bool ScratchFile::CopyTo(OutputFile& output, std::string& error) const {
  std::FILE* in = OpenForReading(path_);
  if (in == nullptr) {
    error = "cannot read the copy '" + PathToUtf8(path_) + "': " + SystemReason(errno);
    return false;
  }
  // A copy that cannot be read to its end is not whole: output must not be
  // committed.
  const int copied = CopyPieces(in, [&](const unsigned char* data, std::size_t size) {
    return output.Write(data, size, error);
  });
  std::fclose(in);
  if (copied > 0) {
    error = "cannot read the copy '" + PathToUtf8(path_) + "': " + SystemReason(copied);
  }
  return copied == 0;
}

}  // namespace importhost
