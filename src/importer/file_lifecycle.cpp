// Selectors 39 (open), 8 (close) and 9 (dispose).
//
// FileOpenRecord (param2 of open):
//   12  pointer  path: UTF-16 units up to the first 0
//   36  pointer  private-data slot: the file's AiffFileContext, 0 if none yet
// FileHandleRecord (param1 of all three):
//   0   int64    file handle: -1 means no file is open; open writes 1
#include <memory>

#include "common/results.h"
#include "host/record_access.h"
#include "importer/file_context.h"
#include "importer/file_lifecycle.h"

namespace aiff {
namespace {

constexpr std::size_t kOpenPathOffset = 12;
constexpr std::size_t kOpenPrivateDataOffset = 36;
constexpr std::size_t kHandleOffset = 0;
constexpr int64_t kNoFileHandle = -1;
constexpr int64_t kOpenFileHandle = 1;

void ReleaseFile(AiffFileContext& context) {
  if (context.file == nullptr) return;
  context.file->Close();
  delete context.file;
  context.file = nullptr;
}

}  // namespace

// Creates the file's context (or reuses the one in the private-data slot) and
// opens the file for reading with a new file object. Writes 1 to the file
// handle whatever the outcome. ResultBadFile when the file cannot be opened;
// the context then keeps its unopened file object until close or dispose.
// When memory runs out (ResultOutOfMemory, from the entry point) nothing has
// changed: no new context is left in the slot, and a context that was there
// keeps its file object, its handler and its saved position.
int32_t OpenFile(void* handle_record, void* open_record) {
  if (handle_record == nullptr || open_record == nullptr) return ResultBadFile;
  auto* context =
      static_cast<AiffFileContext*>(host::LoadPointer(open_record, kOpenPrivateDataOffset));
  std::unique_ptr<AiffFileContext> new_context;
  if (context == nullptr) {
    new_context = std::make_unique<AiffFileContext>();
    context = new_context.get();
  }
  auto file = std::make_unique<host::HostFile>();
  const int32_t created = file->OpenForReading(host::LoadPointer(open_record, kOpenPathOffset));

  // Nothing below allocates. A file object left from an open without a
  // close is closed and released, so that nothing leaks.
  ReleaseFile(*context);
  context->file = file.release();
  if (new_context != nullptr) {
    host::Store(open_record, kOpenPrivateDataOffset, static_cast<void*>(new_context.release()));
  }
  host::Store<int64_t>(handle_record, kHandleOffset, kOpenFileHandle);
  return created < 0 ? ResultBadFile : ResultNoError;
}

// Closes and releases the file object unless the handle already says -1;
// keeps the context with its handler and saved position. Always 0.
int32_t CloseFile(void* handle_record, AiffFileContext* context) {
  if (context == nullptr || handle_record == nullptr) return ResultNoError;
  if (host::Load<int64_t>(handle_record, kHandleOffset) == kNoFileHandle) return ResultNoError;
  ReleaseFile(*context);
  host::Store<int64_t>(handle_record, kHandleOffset, kNoFileHandle);
  return ResultNoError;
}

// Closes the file if the handle says it is open, then frees the handler and
// the context. A file object that the context still holds is released even
// when the handle already says -1. Always 0.
int32_t DisposeFile(void* handle_record, AiffFileContext* context) {
  if (context == nullptr) return ResultNoError;
  if (handle_record != nullptr &&
      host::Load<int64_t>(handle_record, kHandleOffset) != kNoFileHandle) {
    ReleaseFile(*context);
    host::Store<int64_t>(handle_record, kHandleOffset, kNoFileHandle);
  }
  ReleaseFile(*context);
  delete context->audio_handler;
  delete context;
  return ResultNoError;
}

}  // namespace aiff
