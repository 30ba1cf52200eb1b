// The control surface of the foundation stand-in, for hosts and tests only.
// The plug-in never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarn/export.h"

namespace foundation_control {

// Holm::Feature::MultipleSequences; off until switched on.
TARN_API void SetMultipleSequences(bool on);

// Installs a translation for a localization key. `key` is the part before the
// "=" ("$$$/Vorsa/Importers/Sondrel/Name"); `text` is UTF-16.
TARN_API void SetTranslation(const std::string& key, const std::u16string& text);
TARN_API void ClearTranslations();

struct Counters {
  int64_t modules_created;
  int64_t modules_destroyed;
  int64_t allocator_allocations;  // Tarn::Allocator::Allocate calls
  int64_t allocator_disposals;    // Tarn::Allocator::Dispose calls
  int64_t allocator_last_dispose_bytes;
  int64_t file_objects_alive;        // Tarn::File constructed and not destroyed
  int64_t files_open;                // successful Create without Close
  int64_t small_blocks_outstanding;  // SmallBlockAllocator blocks not disposed
  int64_t small_block_mismatches;    // Dispose of an unknown block or count
  // Calls made since the last ResetCallCounts.
  int64_t creates;
  int64_t deletes;
  int64_t seeks;
  int64_t reads;
  int64_t writes;
  int64_t closes;
  int64_t bytes_read;
  int64_t bytes_written;
  int64_t allocations;  // allocations the foundation made, since the last ResetCallCounts
};

TARN_API Counters GetCounters();
TARN_API void ResetCallCounts();

enum class FaultOp : int32_t { kCreate = 0, kSeek = 1, kRead = 2, kWrite = 3 };

// Makes the nth call (1 = the next one) of `op` after arming fail with
// `result`, which must be negative. The call does nothing else.
TARN_API void ArmFailure(FaultOp op, int64_t nth, int32_t result);

// Makes the nth Read after arming deliver at most `bytes` bytes, with success.
TARN_API void ArmShortRead(int64_t nth, uint32_t bytes);

// Makes the nth Read after arming report `extra` bytes more than it was asked
// for (at most 2^32 - 1), with success, whatever it delivered: a file layer
// that miscounts.
TARN_API void ArmOverstatedRead(int64_t nth, uint32_t extra);

// Makes the nth Write after arming write at most `bytes` bytes and report
// that count, with success, as a full disk may.
TARN_API void ArmShortWrite(int64_t nth, uint32_t bytes);

// An allocation here is one block that a foundation call takes from the heap
// for its caller: a SmallBlockAllocator block (a UString's storage), a
// Tarn::Allocator block, a module object, MakeStdString's result when it is
// too long to be held in place, in Tarn::File::Create or Delete the path
// converted for the system (and on POSIX the entry of the share-mode table),
// the open memory file that Create makes, and each growth of a memory file's
// storage in Write. The stand-in's own note of a small block rides on that
// block; the process-wide tables it makes on first use are not counted.
//
// Makes the nth allocation that the foundation makes for its own objects and
// strings after arming (1 = the next one) fail as running out of memory does:
// the foundation call that needed the memory fails, having changed nothing.
// Calls that return an object throw std::bad_alloc (Tarn::MakeStdString, the
// localizer's lookup); calls with a failure result report it there
// (Tarn::File::Create, Delete and a memory file's Write -6, Module::Create
// negative, SmallBlockAllocator::Allocate and Tarn::Allocator::Allocate null,
// so that a UString's allocation throws std::bad_alloc). Counted from arming,
// like ArmFailure; an nth below 1 arms nothing. DisarmFaults cancels it.
TARN_API void ArmAllocationFailure(int64_t nth);

// How many armed faults (file and allocation faults alike) have not fired yet.
TARN_API int64_t PendingFaults();

// Cancels every armed fault.
TARN_API void DisarmFaults();

// Memory files. A path registered here names a file held in memory:
// Tarn::File::Create and Delete on exactly this path (compared code unit by
// code unit) work on that memory and never reach the file system, and the
// file object then seeks, reads, writes and closes it as a file on disk, with
// the same results, share modes, fault injection and counters. The path stays
// registered, whether a file is there or was deleted, until it is
// unregistered; a file created there keeps its bytes readable here.

// Registers `size` bytes at `bytes` as the file at `path`, replacing what
// was there. False, with nothing changed, while a file object has it open or
// when there is no memory for it.
TARN_API bool RegisterMemoryFile(const std::u16string& path, const void* bytes, std::size_t size);

// Copies the bytes of the memory file at `path` into `content`. False, with
// `content` unchanged, when `path` is not registered or holds no file.
TARN_API bool MemoryFileContent(const std::u16string& path, std::vector<uint8_t>& content);

// Unregisters `path`. False, with nothing changed, while a file object has it
// open or when it was not registered.
TARN_API bool UnregisterMemoryFile(const std::u16string& path);

}  // namespace foundation_control
