// Where a command's output goes, chosen so that writing it can never destroy
// what the path names, nor, in a folder that another user may write, any
// other file (the replace policy; the removal of temporary files on signals
// and failures is cleanup.h's):
//
// - "-", and the other names of standard output ("/dev/stdout", "/dev/fd/1",
//   "/proc/self/fd/1"), are standard output.
// - A device, a FIFO or anything else that is not a regular file is written
//   through, as sox and ffmpeg do: `-o /dev/null` decodes only. It is never
//   replaced, whoever runs the tool, and it is written only when the file
//   opened is the one first looked at.
// - A symlink is followed to its target, which is then treated as above.
// - A regular file, or a new one, is written to a temporary file beside it
//   (NAME.partial-XXXXXXXX, made with O_EXCL under a random name, and cut
//   short where NAME is so long that the suffix would not fit) that replaces
//   it only once every byte is in, so a failed or interrupted run leaves the
//   old file (or none). From the moment it exists the temporary file is
//   reached through its descriptor and its folder's, opened once: the old
//   file's owner, group, extended attributes (and with them ACLs) and mode
//   are given to it through its descriptor before a byte is written, and the
//   only later use of its name is the rename, after a check that the name
//   still holds it. An existing file is replaced only when the user may
//   write it.
// - A file is rewritten in place instead, once the output is whole, when a
//   replacement could not be the same file to its users: it has more than
//   one name (hard links), or its owner, group, extended attributes or mode
//   cannot be given to a new file (another user's file, which an ordinary
//   user may write but not give away). Its full new size is reserved first,
//   so the rewrite cannot run out of space halfway, and where the file
//   system cannot reserve it the old file is kept and the output refused.
//   The rewrite goes through a descriptor opened without following links
//   and only when it is still the file first looked at. Signals wait while
//   it runs.
//
// Open() checks all this before anything is decoded: a folder, a missing
// folder, a name the plug-in could not be given exactly, a file the user may
// not write fails there with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Removes the temporary file (or private folder) unless Commit() succeeded.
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

  // For a writer that makes its file itself by path and deletes whatever is
  // there first (the plug-in's trim). Makes a private folder (mode 0700,
  // this user's alone) beside a regular output in place of its temporary
  // file, or in the system's temporary folder for standard output, a device
  // or a FIFO, and sets `writer_path` to where in it the writer makes the
  // file `file_name`, as the plug-in takes a path. Where the system allows
  // the path goes through the folder's descriptor (/proc/self/fd/N/NAME), so
  // that no rename of the folder, nor a link in its place, can lead the
  // writer anywhere else. False with `error`.
  bool HandOver(const std::string& file_name, std::u16string& writer_path, std::string& error);
  // The file in the private folder, for messages ("the scratch copy
  // '/tmp/importhost-.../copy.aif'").
  std::string handed_name() const;
  // Whether the private folder is the system's temporary folder's, for an
  // output that is not a regular file.
  bool handed_to_scratch() const { return kind_ != Kind::kReplace; }
  // After the writer: opens the file it made, which must be a regular file
  // of this user's; from then on it is read, checked and put in place
  // through that descriptor alone. False with the reason.
  bool TakeBack(std::string& error);
  // The size of the file taken back; reads `size` bytes of it at `offset`
  // (false when fewer are there or the read fails).
  uint64_t taken_size() const;
  bool ReadTaken(uint64_t offset, void* data, std::size_t size) const;
  // A path by which the plug-in opens exactly the file taken back.
  std::u16string taken_path() const;

  // Flushes and puts the output in place: for kReplace, renames the temporary
  // file (or the file taken back) over the path, or rewrites the old file
  // in place; for a file taken back and another kind, copies it there. False
  // with the system's reason; the temporary file is then removed and the old
  // file, if any, keeps its content.
  bool Commit(std::string& error);

  // Removes the temporary file and the private folder now; the old file, if
  // any, stays as it was.
  void Discard();

 private:
  // Per system (output_file_posix.cpp, output_file_windows.cpp).
  void OpenStandardOutput();
  // An output named by a path, which is neither standard output nor empty.
  bool OpenNamed(const std::string& path, std::string& error);
  // Gives the file `fd` the old file's owner, group, extended attributes and
  // mode, or sets in_place_reason_ when one of them cannot be given; false
  // only when the old file is no longer the one first looked at.
  bool KeepAttributes(int fd, std::string& error);
  // Makes the private folder beside the target (NAME.partial-XXXXXXXX) or in
  // the system's temporary folder (importhost.partial-XXXXXXXX).
  bool MakePrivateFolder(std::string& error);

  // Shared (output_file.cpp). Makes the temporary file beside target_ in
  // `folder` under a new random name with `create`, the system's O_EXCL
  // open of a path (a descriptor, or -1 with errno set), and registers it.
  bool CreateTemporary(const std::filesystem::path& folder,
                       const std::function<int(const std::filesystem::path&)>& create,
                       std::string& error);
  // Makes private_ as `base`.partial-XXXXXXXX in `parent` with `make` (0,
  // or the errno value; EEXIST tries another name), and registers it with
  // the file the writer makes in it.
  bool CreatePrivateFolder(const std::filesystem::path& parent, const std::filesystem::path& base,
                           const std::function<int(const std::filesystem::path&)>& make,
                           std::string& error);
  // "cannot read the copy 'PATH': REASON" for the file taken back.
  std::string TakeBackError(const std::string& reason) const;
  // The content has taken the target's place: nothing of it to remove.
  void Placed(bool taken);
  // Puts the content (the temporary file, or the file taken back) in the
  // target's place, or rewrites the target with it.
  bool CommitReplacement(std::string& error);
  // Writes the `size` bytes of `content` over the old file itself.
  bool RewriteInPlace(int content, uint64_t size, std::string& error);
  void RemoveTemporary();
  void RemovePrivateFolder();
  void CloseAll();

  Kind kind_ = Kind::kNone;
  std::string name_;
  int fd_ = -1;  // the output (standard output, the device) or the temporary file
  bool owns_fd_ = false;

  // kReplace: the target and its folder, opened once (POSIX).
  std::filesystem::path target_;
  int folder_fd_ = -1;
  // The temporary file beside it.
  std::filesystem::path temp_;
  int temp_slot_ = -1;
  bool temp_exists_ = false;
  // The old file as first looked at.
  bool replaces_existing_ = false;
  uint64_t old_device_ = 0;
  uint64_t old_inode_ = 0;
  // Why it is rewritten in place rather than replaced, or "".
  std::string in_place_reason_;

  // HandOver(): the private folder (POSIX: and its descriptor), the file the
  // writer makes in it, and that file once taken back.
  std::filesystem::path private_;
  int private_fd_ = -1;
  int private_slot_ = -1;
  std::filesystem::path handed_file_;
  int taken_fd_ = -1;
};

// Whether `output` (UTF-8, after symlinks) names the same existing file as
// `input`, which a command must not replace with what it reads from it.
bool SameFile(const std::string& input, const std::string& output);

// "cannot write 'PATH': REASON".
std::string CannotWrite(const std::string& path, const std::string& reason);

// The system's text for an errno value.
std::string SystemReason(int error);

}  // namespace importhost
