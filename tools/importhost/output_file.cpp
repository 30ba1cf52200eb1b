// What the replace policy does the same on every system; each system's own
// half is in output_file_posix.cpp or output_file_windows.cpp.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "cleanup.h"
#include "output_platform.h"
#include "text.h"

namespace importhost {

namespace output_platform {
namespace {

constexpr char kTempMarker[] = ".partial-";
constexpr std::size_t kRandomChars = 8;

}  // namespace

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

std::filesystem::path TemporaryName(const std::filesystem::path& target,
                                    const std::filesystem::path& folder) {
  const std::filesystem::path marker = PathFromUtf8(kTempMarker + RandomPart());
  const std::size_t limit = NameMax(folder);
  const std::size_t suffix = marker.native().size();
  const std::filesystem::path::string_type base =
      CutName(target.filename().native(), limit > suffix ? limit - suffix : 0);
  std::filesystem::path name = target;
  name.replace_filename(std::filesystem::path(base + marker.native()));
  return name;
}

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

std::string FolderProblem(const std::string& name, const std::filesystem::path& folder) {
  std::error_code status_error;
  const std::filesystem::file_status folder_status = std::filesystem::status(folder, status_error);
  if (folder_status.type() == std::filesystem::file_type::not_found) {
    return CannotWrite(name, SystemReason(ENOENT) + " (no folder '" + PathToUtf8(folder) + "')");
  }
  if (!std::filesystem::is_directory(folder_status)) {
    return CannotWrite(name, SystemReason(ENOTDIR));
  }
  return "";
}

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

}  // namespace output_platform

using namespace output_platform;

std::string SystemReason(int error) { return std::generic_category().message(error); }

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

bool OutputFile::Open(const std::string& path, std::string& error) {
  name_ = IsStandardOutputName(path) ? "standard output" : path;
  if (IsStandardOutputName(path)) {
    OpenStandardOutput();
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
  return OpenNamed(path, error);
}

bool OutputFile::CreateTemporary(const std::filesystem::path& target,
                                 const std::filesystem::path& folder, uint32_t mode,
                                 std::string& error) {
  target_ = target;
  int fd = -1;
  int open_error = EEXIST;
  for (int attempt = 0; attempt < kTempTries && fd < 0 && open_error == EEXIST; ++attempt) {
    temp_ = TemporaryName(target, folder);
    slot_ = cleanup::Register(temp_);
    fd = OpenForWriting(temp_, true, mode);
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
  kind_ = Kind::kReplace;
  return true;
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
  return CommitReplacement(error);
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
