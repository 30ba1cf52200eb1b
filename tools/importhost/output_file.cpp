// What the replace policy does the same on every system; each system's own
// half is in output_file_posix.cpp or output_file_windows.cpp.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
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
  // Two 32-bit draws fill 64 bits. Eight base-36 digits use fewer than 42 of them, so the
  // remainder favours no letter noticeably.
  uint64_t bits = (uint64_t{device()} << 32) | device();
  for (std::size_t i = 0; i < kRandomChars; ++i) {
    part.push_back(kAlphabet[bits % 36]);
    bits /= 36;
  }
  return part;
}

// Only the file name changes, so the result stays beside the target; the folder serves just to ask
// how long a name may be. The marker and random part take 17 characters, so a limit of 255 leaves
// 238 for the target's own name.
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

// A path whose status cannot be read ends the walk without an error, so a file that does not exist
// yet, or the missing target of a link, is returned as the place to create it. The hop limit turns
// a cycle of links into an error.
std::filesystem::path FollowSymlinks(std::filesystem::path path, std::error_code& error) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
      error.clear();
      return path;
    }
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return path;
    // A relative link counts from the folder that holds it: /a/x pointing to y leads to /a/y.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return path;
}

// A bare name such as out.aif has an empty parent path, so the current folder is spelled out.
std::filesystem::path FolderOf(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

FolderPlace PrivateFolderPlace(bool beside_target, const std::filesystem::path& target) {
  if (beside_target) return {FolderOf(target), target};
  std::error_code folder_error;
  std::filesystem::path parent = std::filesystem::temp_directory_path(folder_error);
  if (folder_error) parent = ".";
  return {parent, parent / "importhost"};
}

// One call may take only part of the data, so the loop goes on from where it stopped. A count of
// zero sets no errno and would repeat forever, so it is reported as EIO.
bool WriteAll(int fd, const void* data, std::size_t size, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const int64_t written = WriteSome(fd, bytes, size);
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Returns 0 at the end of the file, a positive errno value when reading fails and -1 when the
// callback refuses a block. Commit relies on the difference: after -1 its callback has already set
// the message.
int CopyFile(int fd, const std::function<bool(const unsigned char* data, std::size_t size)>& take) {
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  for (uint64_t offset = 0;;) {
    const int64_t got = ReadAt(fd, offset, buffer.data(), buffer.size());
    if (got < 0) return errno != 0 ? errno : EIO;
    if (got == 0) return 0;
    if (!take(buffer.data(), static_cast<std::size_t>(got))) return -1;
    offset += static_cast<uint64_t>(got);
  }
}

}  // namespace output_platform

using namespace output_platform;

std::string SystemReason(int error) { return std::generic_category().message(error); }

// A failed lookup, such as an output that does not exist yet, counts as a different file.
bool SameFile(const std::string& input, const std::string& output) {
  if (IsStandardOutputName(output)) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(PathFromUtf8(input), PathFromUtf8(output), error);
  return same && !error;
}

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "cannot write " + Quoted(path) + ": " + reason;
}

OutputFile::~OutputFile() {
  Discard();
  CloseAll();
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  name_ = IsStandardOutputName(path) ? "standard output" : path;
  if (IsStandardOutputName(path)) {
    OpenStandardOutput();
    // Write goes straight to descriptor 1, so text still in stdout's buffer must leave first or it
    // would land after the output.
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

// An empty write succeeds even when no output is open, as the size is tested before the
// descriptor.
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

bool OutputFile::CreateTemporary(const std::filesystem::path& folder,
                                 const std::function<int(const std::filesystem::path&)>& create,
                                 std::string& error) {
  int fd = -1;
  // Starting at EEXIST lets the first attempt run. After that only a name already in use leads to
  // another try; a different error ends the loop.
  int open_error = EEXIST;
  for (int attempt = 0; attempt < kTempTries && fd < 0 && open_error == EEXIST; ++attempt) {
    temp_ = TemporaryName(target_, folder);
    // Registering before creating leaves no moment in which an interrupted run could strand the
    // file. After a failure the name is forgotten at once, since it may belong to someone else's
    // file. errno is saved before that call can change it.
    temp_slot_ = cleanup::Register(temp_);
    fd = create(temp_);
    if (fd < 0) {
      open_error = errno;
      cleanup::Forget(temp_slot_);
      temp_slot_ = -1;
    }
  }
  if (fd < 0) {
    std::string reason = SystemReason(open_error);
    // The file itself may be writable while its folder is not.
    if (open_error == EACCES || open_error == EROFS || open_error == EPERM) {
      reason += " (a new file cannot be made in " + Quoted(PathToUtf8(folder)) + ")";
    }
    error = CannotWrite(name_, reason);
    return false;
  }
  temp_exists_ = true;
  fd_ = fd;
  owns_fd_ = true;
  kind_ = Kind::kReplace;
  return true;
}

bool OutputFile::CreatePrivateFolder(const std::filesystem::path& parent,
                                     const std::filesystem::path& base,
                                     const std::function<int(const std::filesystem::path&)>& make,
                                     std::string& error) {
  int made_error = EEXIST;
  for (int attempt = 0; attempt < kTempTries && made_error == EEXIST; ++attempt) {
    private_ = TemporaryName(base, parent);
    // The registration includes the name of the file to be made inside, so handed_file_ must be
    // set before this method is called.
    private_slot_ = cleanup::RegisterFolder(private_, handed_file_.filename());
    made_error = make(private_);
    if (made_error == 0) return true;
    cleanup::Forget(private_slot_);
    private_slot_ = -1;
  }
  const std::string what = kind_ == Kind::kReplace ? "a private folder" : "a scratch folder";
  error =
      "cannot make " + what + " in " + Quoted(PathToUtf8(parent)) + ": " + SystemReason(made_error);
  // The last name tried may be another's folder, so it is not kept as this object's own.
  private_.clear();
  return false;
}

std::string OutputFile::TakeBackError(const std::string& reason) const {
  return std::string(handed_to_scratch() ? "cannot read the scratch copy "
                                         : "cannot read the copy ") +
         Quoted(handed_name()) + ": " + reason;
}

// A file taken back has moved out of the private folder, whose registration is left alone here. A
// temporary file has been renamed, so its old name must no longer be registered for removal.
void OutputFile::Placed(bool taken) {
  if (taken) {
    handed_file_.clear();
    return;
  }
  cleanup::Forget(temp_slot_);
  temp_slot_ = -1;
  temp_exists_ = false;
}

std::string OutputFile::handed_name() const { return PathToUtf8(handed_file_); }

// Reads may come back short, so it loops until the whole size is in. On false, the front of the
// buffer may already be overwritten.
bool OutputFile::ReadTaken(uint64_t offset, void* data, std::size_t size) const {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const int64_t got = ReadAt(taken_fd_, offset, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Regular files take their own route. For the other kinds, a file taken back is first copied
// through Write to the open output, then standard output is flushed or the device is closed.
bool OutputFile::Commit(std::string& error) {
  if (kind_ == Kind::kReplace) return CommitReplacement(error);
  if (kind_ == Kind::kNone) {
    error = CannotWrite(name_, SystemReason(EBADF));
    return false;
  }
  if (taken_fd_ >= 0) {
    // A copy that cannot be read to its end is not whole: the output must
    // not be committed.
    const int copied = CopyFile(taken_fd_, [&](const unsigned char* data, std::size_t size) {
      return Write(data, size, error);
    });
    if (copied > 0) {
      error = "cannot read the scratch copy " + Quoted(handed_name()) + ": " + SystemReason(copied);
    }
    if (copied != 0) {
      Discard();
      return false;
    }
    RemovePrivateFolder();
  }
  if (kind_ == Kind::kStandardOutput) {
    if (std::fflush(stdout) != 0) {
      error = CannotWrite(name_, SystemReason(errno));
      return false;
    }
    return true;
  }
  // The descriptor is given up before closing, so the destructor cannot close the same number
  // again even when CloseFd fails. Closing is checked because a delayed write error may surface
  // only there.
  const int fd = fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (CloseFd(fd) != 0) {
    error = CannotWrite(name_, SystemReason(errno));
    return false;
  }
  return true;
}

// Runs after a failed copy in Commit and again from the destructor, so both removals must tolerate
// having nothing left to remove.
void OutputFile::Discard() {
  RemoveTemporary();
  RemovePrivateFolder();
}

}  // namespace importhost
