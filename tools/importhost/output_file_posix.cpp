// The POSIX half of the replace policy (output_file.h). Every file is
// reached through descriptors from the moment it is looked at: the target's
// folder is opened once, and the temporary file, the private folder and the
// old file are reached through it (openat, fstatat, renameat, unlinkat), so
// that another user who can write the folder can swap a name for a link, or
// the folder itself, without leading importhost to any other file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/xattr.h>
#endif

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

int64_t WriteSome(int fd, const void* data, std::size_t size) {
  ssize_t written = -1;
  do {
    written = write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  return written;
}

int64_t ReadAt(int fd, uint64_t offset, void* data, std::size_t size) {
  ssize_t got = -1;
  do {
    got = pread(fd, data, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

int CloseFd(int fd) { return close(fd); }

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

// A folder opened to reach the files in it: O_PATH where there is one, so
// that a folder the user may search and write but not list works too.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// A file opened only to be looked at or read: never through a link, never
// waiting (a FIFO put in its place), never as a terminal.
constexpr int kLookFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

const char* const kChanged =
    "it was replaced by another file while it was being opened; nothing was written";

// The result of `call`, made again while a signal interrupts it.
template <typename Call>
int Uninterrupted(Call call) {
  int result = -1;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Leaf(const std::filesystem::path& path) { return path.filename().native(); }

// Reserves the blocks of bytes [0, size) of the file, so that writing them
// cannot fail for want of space; 0, or the errno value. Where the file
// system cannot reserve space this fails (EOPNOTSUPP) rather than pretending.
int ReserveSpace(int fd, uint64_t size) {
  if (size == 0) return 0;
#if defined(__linux__)
  const int result = Uninterrupted([&] { return fallocate(fd, 0, 0, static_cast<off_t>(size)); });
  return result == 0 ? 0 : errno;
#else
  return posix_fallocate(fd, 0, static_cast<off_t>(size));
#endif
}

#if defined(__linux__)
// The names of the extended attributes of `fd`, each NUL-terminated; false
// when they cannot be listed. A file system without them has none.
bool AttributeNames(int fd, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool Listed(const std::vector<char>& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    if (std::strcmp(names.data() + at, name) == 0) return true;
  }
  return false;
}

// Gives `to` exactly the extended attributes of `from` (POSIX ACLs among
// them); false when one cannot be read, set or removed.
bool CopyAttributes(int from, int to) {
  std::vector<char> names;
  std::vector<char> had;
  if (!AttributeNames(from, names) || !AttributeNames(to, had)) return false;
  for (std::size_t at = 0; at < had.size(); at += std::strlen(had.data() + at) + 1) {
    const char* name = had.data() + at;
    if (!Listed(names, name) && fremovexattr(to, name) != 0) return false;
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(from, name, value.data(), value.size());
    if (got < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}
#else
bool CopyAttributes(int, int) { return true; }
#endif

// Whether the kernel gives this process its descriptors as folders by path
// (/proc/self/fd/N), checked on `fd`: that path then leads to `fd`'s file
// whatever happens to its names.
std::string DescriptorPath(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat through {};
  struct stat held {};
  if (stat(path.c_str(), &through) != 0 || fstat(fd, &held) != 0 || !SameInode(through, held)) {
    return "";
  }
  return path;
}

// Removes the file or folder that this run made as `leaf` in `folder` and
// holds open as `fd` (a file not held open goes by its name alone).
// Whatever another user put under that name (which was this run's) goes
// too; where they moved the file or folder, it is found under its new name
// by its inode.
void RemoveMade(int folder, const std::string& leaf, int fd) {
  struct stat made {};
  if (fstat(fd, &made) != 0) {
    unlinkat(folder, leaf.c_str(), 0);
    return;
  }
  const int flag = S_ISDIR(made.st_mode) ? AT_REMOVEDIR : 0;
  struct stat named {};
  if (fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (SameInode(named, made)) {
      unlinkat(folder, leaf.c_str(), flag);
    } else if (!S_ISDIR(named.st_mode)) {
      unlinkat(folder, leaf.c_str(), 0);
    }
  }
  for (int round = 0; round < 3; ++round) {
    if (fstat(fd, &made) != 0 || made.st_nlink == 0) return;
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = fdopendir(listed);
    if (entries == nullptr) {
      close(listed);
      return;
    }
    while (const dirent* entry = readdir(entries)) {
      if (entry->d_ino == made.st_ino &&
          fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameInode(named, made)) {
        unlinkat(folder, entry->d_name, flag);
      }
    }
    closedir(entries);
  }
}

// The renames in a folder from the moment this is made: where a folder just
// made there went when another user moved it before it could be opened.
class Renames {
 public:
  explicit Renames(int folder) {
#if defined(__linux__)
    const std::string path = DescriptorPath(folder);
    fd_ = path.empty() ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
#else
    (void)folder;
#endif
  }
  ~Renames() {
    if (fd_ >= 0) close(fd_);
  }
  Renames(const Renames&) = delete;
  Renames& operator=(const Renames&) = delete;

  // The name that `leaf` was renamed to (after every rename seen), or "".
  std::string NewName(const std::string& leaf) const {
    std::string name = leaf;
#if defined(__linux__)
    alignas(inotify_event) char events[8192];
    uint32_t cookie = 0;
    for (;;) {
      const ssize_t got = read(fd_, events, sizeof events);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const std::string entry = event.len > 0 ? std::string(events + at + sizeof event) : "";
        if ((event.mask & IN_MOVED_FROM) != 0 && entry == name) cookie = event.cookie;
        if ((event.mask & IN_MOVED_TO) != 0 && cookie != 0 && event.cookie == cookie) {
          name = entry;
          cookie = 0;
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
#endif
    return name == leaf ? "" : name;
  }

 private:
  int fd_ = -1;
};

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
  // The kernel's view, through every link: what the output really is.
  struct stat first {};
  const bool exists = stat(given.c_str(), &first) == 0;
  if (!exists && errno != ENOENT) {
    error = CannotWrite(path, SystemReason(errno));
    return false;
  }
  if (exists && S_ISDIR(first.st_mode)) {
    error = CannotWrite(path, SystemReason(EISDIR));
    return false;
  }
  if (exists && !S_ISREG(first.st_mode)) {
    // Opened by the name given, so that links the kernel resolves itself
    // (/proc/self/fd/N) work. Opening a FIFO waits for its reader, as it
    // does for sox. Written only if it is still what was looked at: a
    // regular file put in its place is never written over.
    const int fd =
        Uninterrupted([&] { return open(given.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !SameInode(opened, first)) {
      close(fd);
      error = CannotWrite(path, kChanged);
      return false;
    }
    fd_ = fd;
    owns_fd_ = true;
    kind_ = Kind::kWriteThrough;
    return true;
  }

  // A regular file, or none yet: the temporary file goes beside the file the
  // links end at, in its folder opened once.
  std::error_code link_error;
  target_ = FollowSymlinks(given, link_error);
  if (link_error) {
    error = CannotWrite(path, link_error.message());
    return false;
  }
  const std::filesystem::path folder = FolderOf(target_);
  folder_fd_ = Uninterrupted([&] { return open(folder.c_str(), kFolderFlags); });
  if (folder_fd_ < 0) {
    std::string reason = SystemReason(errno);
    if (errno == ENOENT) reason += " (no folder " + Quoted(PathToUtf8(folder)) + ")";
    error = CannotWrite(path, reason);
    return false;
  }
  const std::string leaf = Leaf(target_);
  struct stat old {};
  if (fstatat(folder_fd_, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) {
      error = CannotWrite(path, SystemReason(EISDIR));
      return false;
    }
    if (!S_ISREG(old.st_mode) || (exists && !SameInode(old, first))) {
      error = CannotWrite(path, kChanged);
      return false;
    }
    // The user's own permission, not the file's mode bits: root may write a
    // file of mode 444, as it may with sox.
    if (faccessat(folder_fd_, leaf.c_str(), W_OK, 0) != 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    replaces_existing_ = true;
    old_device_ = static_cast<uint64_t>(old.st_dev);
    old_inode_ = static_cast<uint64_t>(old.st_ino);
    if (old.st_nlink > 1) in_place_reason_ = "it has other hard links";
  } else if (errno != ENOENT) {
    error = CannotWrite(path, SystemReason(errno));
    return false;
  }

  // A replacement starts as this user's alone, until it has the old file's
  // owner and mode; a new file gets what a new file gets.
  const mode_t mode = replaces_existing_ ? 0600 : 0666;
  const auto create = [this, mode](const std::filesystem::path& temp) {
    const std::string temp_leaf = Leaf(temp);
    return Uninterrupted([&] {
      return openat(folder_fd_, temp_leaf.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    });
  };
  if (!CreateTemporary(folder, create, error)) return false;
  struct stat made {};
  fstat(fd_, &made);
  cleanup::SetIdentity(temp_slot_, static_cast<uint64_t>(made.st_dev),
                       static_cast<uint64_t>(made.st_ino));
  // Before a byte of the output is in it.
  return !replaces_existing_ || KeepAttributes(fd_, error);
}

bool OutputFile::KeepAttributes(int fd, std::string& error) {
  if (!in_place_reason_.empty()) return true;
  const std::string leaf = Leaf(target_);
  const int old = Uninterrupted([&] { return openat(folder_fd_, leaf.c_str(), kLookFlags); });
  struct stat info {};
  if (old < 0 || fstat(old, &info) != 0) {
    if (old >= 0) close(old);
    // A file the user may write but not read: its attributes cannot be
    // read, so it is not replaced.
    in_place_reason_ = "its extended attributes cannot be read";
    return true;
  }
  if (static_cast<uint64_t>(info.st_dev) != old_device_ ||
      static_cast<uint64_t>(info.st_ino) != old_inode_) {
    close(old);
    error = CannotWrite(name_, kChanged);
    return false;
  }
  // The owner first: a change of owner clears the set-ID bits. Only root may
  // give a file away, and a user may give it only a group of their own.
  if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    in_place_reason_ = "it belongs to another user or group, which a new file cannot be given";
  } else if (!CopyAttributes(old, fd)) {
    in_place_reason_ = "its extended attributes cannot all be given to a new file";
  } else {
    struct stat kept {};
    if (fchmod(fd, info.st_mode & 07777) != 0 || fstat(fd, &kept) != 0 ||
        (kept.st_mode & 07777) != (info.st_mode & 07777)) {
      in_place_reason_ = "its mode cannot be given to a new file";
    }
  }
  close(old);
  return true;
}

bool OutputFile::MakePrivateFolder(std::string& error) {
  const FolderPlace place = PrivateFolderPlace(kind_ == Kind::kReplace, target_);
  const std::filesystem::path& parent = place.parent;
  if (kind_ != Kind::kReplace) {
    folder_fd_ = Uninterrupted([&] { return open(parent.c_str(), kFolderFlags); });
    if (folder_fd_ < 0) {
      error = "cannot make a scratch folder in " + Quoted(PathToUtf8(parent)) + ": " +
              SystemReason(errno);
      return false;
    }
  }
  // Another user may move the folder between its making and its opening;
  // it is then opened where it went.
  const Renames renames(folder_fd_);
  const auto open_folder = [this](const std::string& leaf) {
    return Uninterrupted([&] {
      return openat(folder_fd_, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
  };
  const auto make = [&](const std::filesystem::path& folder) {
    const std::string leaf = Leaf(folder);
    if (mkdirat(folder_fd_, leaf.c_str(), 0700) != 0) return errno;
    private_fd_ = open_folder(leaf);
    if (const std::string moved = renames.NewName(leaf); private_fd_ < 0 && !moved.empty()) {
      private_fd_ = open_folder(moved);
    }
    if (private_fd_ >= 0) return 0;
    const int open_error = errno;
    unlinkat(folder_fd_, leaf.c_str(), AT_REMOVEDIR);
    return open_error == EEXIST ? ENOENT : open_error;
  };
  if (!CreatePrivateFolder(parent, place.base, make, error)) return false;
  struct stat info {};
  fstat(private_fd_, &info);
  cleanup::SetIdentity(private_slot_, static_cast<uint64_t>(info.st_dev),
                       static_cast<uint64_t>(info.st_ino));
  // Nobody else may have made it or may enter it. One that is not this
  // user's is left alone.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || fchmod(private_fd_, 0700) != 0) {
    error = "cannot make a private folder in " + Quoted(PathToUtf8(parent)) +
            ": another user's folder took its name";
    close(private_fd_);
    private_fd_ = -1;
    cleanup::Forget(private_slot_);
    private_slot_ = -1;
    return false;
  }
  return true;
}

bool OutputFile::HandOver(const std::string& file_name, std::u16string& writer_path,
                          std::string& error) {
  // Beside a regular output, the folder takes the temporary file's place.
  if (kind_ == Kind::kReplace) RemoveTemporary();
  handed_file_ = PathFromUtf8(file_name);
  if (!MakePrivateFolder(error)) return false;
  handed_file_ = private_ / handed_file_;
  const std::string through = DescriptorPath(private_fd_);
  if (!through.empty()) {
    writer_path = ToUtf16(through + "/" + file_name);
    return true;
  }
  const std::optional<std::u16string> path = PluginPath(handed_file_);
  if (!path) {
    error = CannotWrite(name_, "the copy would be written as " + Quoted(handed_name()) +
                                   ", whose name " + NameProblem(handed_name()));
    return false;
  }
  writer_path = *path;
  return true;
}

bool OutputFile::TakeBack(std::string& error) {
  const std::string leaf = Leaf(handed_file_);
  taken_fd_ = Uninterrupted([&] { return openat(private_fd_, leaf.c_str(), kLookFlags); });
  if (taken_fd_ < 0) {
    error = TakeBackError(SystemReason(errno));
    return false;
  }
  struct stat info {};
  if (fstat(taken_fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      info.st_nlink != 1) {
    error = TakeBackError("it is not a regular file of this user's alone");
    close(taken_fd_);
    taken_fd_ = -1;
    return false;
  }
  return true;
}

uint64_t OutputFile::taken_size() const {
  struct stat info {};
  return taken_fd_ >= 0 && fstat(taken_fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::u16string OutputFile::taken_path() const {
  const std::string through = DescriptorPath(taken_fd_);
  if (!through.empty()) return ToUtf16(through);
  return PluginPath(handed_file_).value_or(std::u16string());
}

bool OutputFile::RewriteInPlace(int content, uint64_t size, std::string& error) {
  const std::string leaf = Leaf(target_);
  const int fd = Uninterrupted([&] {
    return openat(folder_fd_, leaf.c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  struct stat before {};
  if (fd < 0) {
    // A link in its place (ELOOP) is another file.
    error = CannotWrite(name_, errno == ELOOP ? std::string(kChanged) : SystemReason(errno));
    return false;
  }
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) ||
      static_cast<uint64_t>(before.st_dev) != old_device_ ||
      static_cast<uint64_t>(before.st_ino) != old_inode_) {
    close(fd);
    error = CannotWrite(name_,
                        "it was replaced by another file since it was first looked at; "
                        "nothing was written to it");
    return false;
  }
  // Every block the new content needs, before one old byte is overwritten.
  if (const int reserve_error = ReserveSpace(fd, size); reserve_error != 0) {
    // A reservation that failed may have grown the file: back to its size.
    if (ftruncate(fd, before.st_size) != 0) errno = 0;
    close(fd);
    std::string reason = SystemReason(reserve_error);
    if (reserve_error == EOPNOTSUPP || reserve_error == ENOSYS || reserve_error == EINVAL) {
      reason = "its file system cannot reserve the space to rewrite it safely";
    }
    error = CannotWrite(name_, reason + " (" + in_place_reason_ +
                                   ", so it is rewritten in place; " + std::to_string(size) +
                                   " bytes were needed; the old content is kept)");
    return false;
  }
  bool good = true;
  int write_error = 0;
  {
    const cleanup::SignalsHeld held;
    const int copied = CopyFile(content, [&](const unsigned char* data, std::size_t count) {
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
  if (close(fd) != 0 && good) {
    good = false;
    write_error = errno;
  }
  if (!good) error = CannotWrite(name_, SystemReason(write_error));
  return good;
}

bool OutputFile::CommitReplacement(std::string& error) {
  // What is put in place: the temporary file, or the file a writer made in
  // the private folder, each through its descriptor and the folder's.
  const bool taken = taken_fd_ >= 0;
  const int content = taken ? taken_fd_ : fd_;
  const int content_folder = taken ? private_fd_ : folder_fd_;
  const std::string content_leaf = Leaf(taken ? handed_file_ : temp_);
  const std::string content_name = PathToUtf8(taken ? handed_file_ : temp_);
  if (content < 0) {
    error = CannotWrite(name_, SystemReason(EBADF));
    Discard();
    return false;
  }
  if (taken && replaces_existing_ && !KeepAttributes(content, error)) {
    Discard();
    return false;
  }
  struct stat mine {};
  // The data on the disk before the name points at it.
  if ((fsync(content) != 0 && errno != EINVAL) || fstat(content, &mine) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    Discard();
    return false;
  }
  if (!in_place_reason_.empty()) {
    const bool rewritten = RewriteInPlace(content, static_cast<uint64_t>(mine.st_size), error);
    Discard();
    return rewritten;
  }
  // The name must still hold the file that was written, or the rename would
  // put another user's file (or a link) in the output's place.
  struct stat named {};
  if (fstatat(content_folder, content_leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(named, mine)) {
    error = CannotWrite(name_, "its temporary file " + Quoted(content_name) +
                                   " was replaced by another file before it could take its "
                                   "place; nothing was replaced");
    Discard();
    return false;
  }
  const std::string leaf = Leaf(target_);
  if (renameat(content_folder, content_leaf.c_str(), folder_fd_, leaf.c_str()) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    Discard();
    return false;
  }
  Placed(taken);
  RemovePrivateFolder();
  // Between the check and the rename another file may have taken the
  // temporary name: then the output's name now holds that file, which goes.
  if (fstatat(folder_fd_, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(named, mine)) {
    if (!S_ISDIR(named.st_mode)) unlinkat(folder_fd_, leaf.c_str(), 0);
    error = CannotWrite(name_,
                        "another file took the temporary file's name as it was put in "
                        "place; what was put there instead was removed");
    return false;
  }
  if (taken) return true;
  const int fd = fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (close(fd) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    return false;
  }
  return true;
}

void OutputFile::RemoveTemporary() {
  if (!temp_exists_) return;
  RemoveMade(folder_fd_, Leaf(temp_), fd_);
  if (fd_ >= 0 && owns_fd_) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  cleanup::Forget(temp_slot_);
  temp_slot_ = -1;
  temp_exists_ = false;
}

void OutputFile::RemovePrivateFolder() {
  if (taken_fd_ >= 0) close(taken_fd_);
  taken_fd_ = -1;
  if (private_fd_ < 0) return;
  if (!handed_file_.empty()) unlinkat(private_fd_, Leaf(handed_file_).c_str(), 0);
  RemoveMade(folder_fd_, Leaf(private_), private_fd_);
  close(private_fd_);
  private_fd_ = -1;
  cleanup::Forget(private_slot_);
  private_slot_ = -1;
}

void OutputFile::CloseAll() {
  if (fd_ >= 0 && owns_fd_) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = -1;
}

}  // namespace importhost
