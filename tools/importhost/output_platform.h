// The two halves of output_file.cpp's replace policy and what they share.
// output_file.cpp holds what is the same everywhere (the names of temporary
// files, the copy loop, the checks of a folder); output_file_posix.cpp and
// output_file_windows.cpp each hold one system's calls and the parts of
// OutputFile that differ (how an output is classified, how a temporary file
// takes the old file's place). Only those three files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace importhost::output_platform {

// --- Shared, in output_file.cpp ----------------------------------------------

// O_EXCL tries before giving up on a folder full of names that collide.
constexpr int kTempTries = 64;

// A random part for a temporary name: 8 lower-case letters and digits.
std::string RandomPart();

// A temporary name beside `target` (NAME.partial-XXXXXXXX) that fits the
// folder's name limit wherever the target's own name does.
std::filesystem::path TemporaryName(const std::filesystem::path& target,
                                    const std::filesystem::path& folder);

// The file a chain of symlinks ends at (which may not exist yet); `path`
// itself when it is no symlink.
std::filesystem::path FollowSymlinks(std::filesystem::path path, std::error_code& error);

// The folder a temporary file beside `target` goes in.
std::filesystem::path FolderOf(const std::filesystem::path& target);

// Where a private folder goes: `parent`, the folder it is made in (beside
// `target` for a file that is replaced, else the system's temporary folder,
// or the current one when there is none), and `base`, the name its own name
// starts with.
struct FolderPlace {
  std::filesystem::path parent;
  std::filesystem::path base;
};
FolderPlace PrivateFolderPlace(bool beside_target, const std::filesystem::path& target);

// Reads the file `fd` from its first byte to its end and hands each piece to
// `take`, which returns false to stop. 0 when every piece was taken, -1 when
// `take` stopped the copy, the errno value when a read failed (the pieces
// before it were taken).
int CopyFile(int fd, const std::function<bool(const unsigned char* data, std::size_t size)>& take);

// Writes all `size` bytes; false with the errno value in `error`.
bool WriteAll(int fd, const void* data, std::size_t size, int& error);

// --- Per system ----------------------------------------------------------------

// Writes up to `size` bytes: the count written, or -1 with errno set.
int64_t WriteSome(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes at `offset`: the count (0 at the end), or -1 with
// errno set.
int64_t ReadAt(int fd, uint64_t offset, void* data, std::size_t size);
int CloseFd(int fd);

// The longest file name the folder takes, in the units of its native string.
std::size_t NameMax(const std::filesystem::path& folder);
// `name` cut to at most `units` without splitting a character.
std::filesystem::path::string_type CutName(const std::filesystem::path::string_type& name,
                                           std::size_t units);

}  // namespace importhost::output_platform
