// Where a command's output goes, chosen so that writing it can never destroy
// what the path names (the replace policy; the removal of temporary files on
// signals and failures is cleanup.h's):
//
// - "-", and the other names of standard output ("/dev/stdout", "/dev/fd/1",
//   "/proc/self/fd/1"), are standard output.
// - A device, a FIFO or anything else that is not a regular file is written
//   through, as sox and ffmpeg do: `-o /dev/null` decodes only. It is never
//   replaced, whoever runs the tool.
// - A symlink is followed to its target, which is then treated as above.
// - A regular file, or a new one, is written to a temporary file beside it
//   (NAME.partial-XXXXXXXX, made with O_EXCL under a random name, and cut
//   short where NAME is so long that the suffix would not fit) that replaces
//   it only once every byte is in, so a failed or interrupted run leaves the
//   old file (or none). An existing file is replaced only when the user may
//   write it and rename over it; the new one gets its mode (and, where
//   allowed, its owner).
// - A file with more than one name (hard links) is rewritten in place once
//   the output is whole, so that every name keeps seeing it: its full new
//   size is reserved first, so the rewrite cannot run out of space halfway,
//   and where the file system cannot reserve it the old file is kept and the
//   output refused. Signals wait while the rewrite runs.
//
// Open() checks all this before anything is decoded: a folder, a missing
// folder, a name the plug-in could not be given exactly, a file the user may
// not write or replace fails there with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace importhost {

// Whether `path` (UTF-8) is one of the names of standard output.
bool IsStandardOutputName(const std::string& path);

class OutputFile {
 public:
  enum class Kind {
    kNone,            // not open
    kStandardOutput,  // "-" and its other names
    kWriteThrough,    // a device, FIFO or other file that is not a regular file
    kReplace,         // a regular file, new or replaced, through a temporary file
  };

  OutputFile() = default;
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Chooses how `path` (UTF-8; "-" for standard output) is written and opens
  // it. False with a message that names the path and gives the system's
  // reason when it cannot be written.
  bool Open(const std::string& path, std::string& error);

  Kind kind() const { return kind_; }
  // "standard output" or the path as given.
  const std::string& name() const { return name_; }
  // Whether the output is a terminal (standard output or a device such as
  // /dev/tty), where binary output does not belong.
  bool is_terminal() const;

  // Writes all `size` bytes; false with the system's reason.
  bool Write(const void* data, std::size_t size, std::string& error);

  // For a writer that creates the file itself (the plug-in's trim): closes
  // the temporary file and returns its path, which the writer may delete and
  // create again. Only for kReplace.
  std::filesystem::path HandOver();

  // Flushes and puts the output in place: for kReplace, renames the temporary
  // file over the path (or rewrites a file with several names in place).
  // False with the system's reason; the temporary file is then removed and
  // the old file, if any, keeps its content.
  bool Commit(std::string& error);

  // Removes the temporary file now; the old file, if any, stays as it was.
  void Discard();

 private:
  // Per system (output_file_posix.cpp, output_file_windows.cpp): standard
  // output made ready for binary data; an output named by a path, which is
  // neither standard output nor empty; the temporary file beside `target`;
  // a finished temporary file put in the old file's place.
  void OpenStandardOutput();
  bool OpenNamed(const std::string& path, std::string& error);
  bool OpenReplacement(const std::filesystem::path& target, std::string& error);
  bool CommitReplacement(std::string& error);
  bool RewriteInPlace(std::string& error);
  // Makes the temporary file beside `target` in `folder`, new (O_EXCL) with
  // `mode`, and registers it for cleanup.
  bool CreateTemporary(const std::filesystem::path& target, const std::filesystem::path& folder,
                       uint32_t mode, std::string& error);
  void CloseDescriptor();
  // Gives the temporary file the owner and mode of the file it replaces.
  void KeepOwnerAndMode();

  Kind kind_ = Kind::kNone;
  std::string name_;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int slot_ = -1;  // the temporary file's cleanup slot
  bool temp_exists_ = false;
  // kReplace over an existing file: its mode, and whether it has more names.
  bool replaces_existing_ = false;
  uint32_t old_mode_ = 0;
  int64_t old_owner_ = -1;  // POSIX user and group ids; -1 when unknown
  int64_t old_group_ = -1;
  bool has_other_names_ = false;
};

// A scratch file in the system's temporary folder for a writer that makes
// its own file (the plug-in's trim) when the output is not a regular file:
// made empty under a random name, removed when this goes, or on a signal.
class ScratchFile {
 public:
  // Makes the file; null with `error` set when it cannot be made or its path
  // could not be handed to the plug-in exactly.
  static std::unique_ptr<ScratchFile> Make(const std::string& suffix, std::string& error);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Copies the whole file to `output`; false with the system's reason.
  bool CopyTo(OutputFile& output, std::string& error) const;

 private:
  ScratchFile(std::filesystem::path path, int slot) : path_(std::move(path)), slot_(slot) {}

  std::filesystem::path path_;
  int slot_;
};

// Whether `output` (UTF-8, after symlinks) names the same existing file as
// `input`, which a command must not replace with what it reads from it.
bool SameFile(const std::string& input, const std::string& output);

// "cannot write 'PATH': REASON".
std::string CannotWrite(const std::string& path, const std::string& reason);

// The system's text for an errno value.
std::string SystemReason(int error);

}  // namespace importhost
