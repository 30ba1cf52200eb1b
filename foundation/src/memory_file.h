// Files held in memory under a path, which hosts and tests register through
// the control surface. Tarn::File works on them as on files on disk; nothing
// here reaches the file system. Internal to TarnFoundation.
#pragma once

#include <cstdint>

#include "tarn/string.h"

namespace foundation_internal {

// What a Tarn::File that opened a memory file holds: which file, where, and
// how it opened it. Only that file object uses it.
struct OpenMemoryFile;

// Whether any path is registered; one atomic load, so that calls on the file
// system pay nothing for memory files while there are none.
bool AnyMemoryFiles();

// When a memory file is registered at `path`, opens it as Tarn::File::Create
// would open a file there (the share modes of the files already open on it
// apply) and returns true, with the call's result in `result` and, on
// success, the open file in `opened`. False when `path` is not registered.
bool OpenMemoryFileAt(const Tarn::UString& path, bool read, bool write, bool share_read,
                      bool create, OpenMemoryFile*& opened, int32_t& result);

// When a memory file is registered at `path`, deletes it as Tarn::File::Delete
// would (the path stays registered, with no file) and returns true, with the
// call's result in `result`. False when `path` is not registered.
bool DeleteMemoryFileAt(const Tarn::UString& path, int32_t& result);

// The calls of Tarn::File on an open memory file, with its results.
int32_t SeekMemoryFile(OpenMemoryFile& file, int64_t offset);
int32_t ReadMemoryFile(OpenMemoryFile& file, unsigned char* buffer, uint32_t count, uint32_t& done);
int32_t WriteMemoryFile(OpenMemoryFile& file, const unsigned char* buffer, uint32_t count,
                        uint32_t& done);
void CloseMemoryFile(OpenMemoryFile* file);

}  // namespace foundation_internal
