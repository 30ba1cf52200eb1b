// The two halves of output_file.cpp's replace policy and what they share.
// output_file.cpp holds what is the same everywhere (the names of temporary
// files, the copy loop, the checks of a folder); output_file_posix.cpp and
// output_file_windows.cpp each hold one system's calls and the parts of
// OutputFile that differ (how an output is classified, how a temporary file
// takes the old file's place). Only those three files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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

// Why a temporary file cannot be made in `folder` for the output `name`
// ("cannot write 'NAME': No such file or directory (no folder ...)"), or "".
std::string FolderProblem(const std::string& name, const std::filesystem::path& folder);

// Reads `in` to its end and hands each piece to `take`, which returns false
// to stop. 0 when every piece was taken, -1 when `take` stopped the copy, EIO
// when a read failed (the pieces before it were taken).
int CopyPieces(std::FILE* in,
               const std::function<bool(const unsigned char* data, std::size_t size)>& take);

// Removes the file at `path` if there is one.
void RemoveFile(const std::filesystem::path& path);

// --- Per system ----------------------------------------------------------------

// Opens `path` for writing, as a new file (O_EXCL) when `create_new`; the
// descriptor, or -1 with errno set.
int OpenForWriting(const std::filesystem::path& path, bool create_new, uint32_t mode);
// Writes all `size` bytes; false with the errno value in `error`.
bool WriteAll(int fd, const void* data, std::size_t size, int& error);
int CloseFd(int fd);
std::FILE* OpenForReading(const std::filesystem::path& path);

// The longest file name the folder takes, in the units of its native string.
std::size_t NameMax(const std::filesystem::path& folder);
// `name` cut to at most `units` without splitting a character.
std::filesystem::path::string_type CutName(const std::filesystem::path::string_type& name,
                                           std::size_t units);

}  // namespace importhost::output_platform
