// The POSIX half of the replace policy (output_file.h): devices and FIFOs by
// what the kernel says they are, a temporary file that takes the old file's
// owner and mode, a rename, and the rewrite in place of a file with other
// hard links.
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup.h"
#include "output_file.h"
#include "output_platform.h"
#include "text.h"

namespace importhost {

namespace output_platform {

namespace {

// The longest file name most file systems take, where the system does not say.
constexpr std::size_t kDefaultNameMax = 255;

}  // namespace

int OpenForWriting(const std::filesystem::path& path, bool create_new, uint32_t mode) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (create_new ? O_CREAT | O_EXCL : 0);
  int fd = -1;
  do {
    fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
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

int CloseFd(int fd) { return close(fd); }

std::FILE* OpenForReading(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rb");
}

std::size_t NameMax(const std::filesystem::path& folder) {
  const long max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : kDefaultNameMax;
}

std::string CutName(const std::string& name, std::size_t units) {
  if (name.size() <= units) return name;
  std::size_t end = units;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace output_platform

namespace {

using namespace output_platform;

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

}  // namespace

bool IsStandardOutputName(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool OutputFile::is_terminal() const {
  return (kind_ == Kind::kStandardOutput || kind_ == Kind::kWriteThrough) && fd_ >= 0 &&
         isatty(fd_) != 0;
}

void OutputFile::OpenStandardOutput() {}

bool OutputFile::OpenNamed(const std::string& path, std::string& error) {
  const std::filesystem::path given = PathFromUtf8(path);
  std::error_code status_error;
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
  // A regular file, or none yet: the temporary file goes beside the file the
  // links end at.
  const std::filesystem::path target = FollowSymlinks(given, status_error);
  if (status_error) {
    error = CannotWrite(path, status_error.message());
    return false;
  }
  // The user's own permission, not the file's mode bits: root may write a
  // file of mode 444, as it may with sox.
  if (type == std::filesystem::file_type::regular && access(target.c_str(), W_OK) != 0) {
    error = CannotWrite(path, SystemReason(errno));
    return false;
  }
  return OpenReplacement(target, error);
}

bool OutputFile::OpenReplacement(const std::filesystem::path& target, std::string& error) {
  std::error_code status_error;
  replaces_existing_ = std::filesystem::exists(target, status_error);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  struct stat old {};
  bool have_old = false;
  if (replaces_existing_ && stat(target.c_str(), &old) == 0) {
    have_old = true;
    old_mode_ = static_cast<uint32_t>(old.st_mode & 07777);
    old_owner_ = static_cast<int64_t>(old.st_uid);
    old_group_ = static_cast<int64_t>(old.st_gid);
    has_other_names_ = old.st_nlink > 1;
  }
  if (const std::string problem = FolderProblem(name_, folder); !problem.empty()) {
    error = problem;
    return false;
  }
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
  if (!CreateTemporary(target, folder, 0666, error)) return false;
  if (have_old) KeepOwnerAndMode();
  return true;
}

void OutputFile::KeepOwnerAndMode() {
  if (old_owner_ < 0) return;
  // The owner first, since a change of owner clears the set-ID bits. Only
  // root may give a file away; for anyone else the file stays theirs.
  if (chown(temp_.c_str(), static_cast<uid_t>(old_owner_), static_cast<gid_t>(old_group_)) != 0) {
    errno = 0;
  }
  chmod(temp_.c_str(), static_cast<mode_t>(old_mode_));
}

bool OutputFile::RewriteInPlace(std::string& error) {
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
}

bool OutputFile::CommitReplacement(std::string& error) {
  if (fd_ >= 0) {
    // The data on the disk before the name points at it.
    if (fsync(fd_) != 0 && errno != EINVAL) {
      error = CannotWrite(name_, SystemReason(errno));
      Discard();
      return false;
    }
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
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    Discard();
    return false;
  }
  cleanup::Forget(slot_);
  slot_ = -1;
  temp_exists_ = false;
  return true;
}

}  // namespace importhost
