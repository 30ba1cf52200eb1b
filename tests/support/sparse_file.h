// Files larger than the tests could write byte by byte: a head, a hole and a
// tail, where the file system keeps the hole unallocated.
#pragma once

#include <cstdint>
#include <filesystem>

#include "aiff_writer.h"

namespace aiff_test {

// Writes `head` at the start of `path` and `tail` at its end, `length` bytes
// in all, the bytes between them zero. Returns false, and leaves no file,
// when the file system cannot hold the file or would allocate the hole.
bool WriteSparseFile(const std::filesystem::path& path, const aiffwriter::Bytes& head,
                     uint64_t length, const aiffwriter::Bytes& tail);

// Overwrites the bytes at `offset` of an existing file, leaving the rest.
void PatchFile(const std::filesystem::path& path, uint64_t offset, const aiffwriter::Bytes& bytes);

}  // namespace aiff_test
