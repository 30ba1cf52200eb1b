// xImportEntry, the plug-in's only export: one switch from the host's selector
// to its handler.
//
// StartupRecord (param1 of selector 0):
//   52  i32  5
//   68  i32  1
//   72  i32  1
// Every other byte is the host's; the startup selector reads nothing.
#include <cstdint>
#include <new>

#include "common/results.h"
#include "entry/selectors.h"
#include "host/record_access.h"
#include "importer/file_lifecycle.h"
#include "importer/file_type.h"
#include "importer/get_info.h"
#include "importer/import_audio.h"
#include "importer/trim.h"

#if defined(_WIN32)
// Exported by name through resources/exports.def. x86-64 Windows has a single
// calling convention, so the declaration needs no attribute for it.
#define AIFF_EXPORT
#else
#define AIFF_EXPORT __attribute__((visibility("default")))
#endif

namespace aiff {
namespace {

constexpr std::size_t kStartupField52Offset = 52;
constexpr std::size_t kStartupField68Offset = 68;
constexpr std::size_t kStartupField72Offset = 72;
constexpr int32_t kStartupField52Value = 5;
constexpr int32_t kStartupField68Value = 1;
constexpr int32_t kStartupField72Value = 1;

// Selector 0. Writes the three fixed startup fields and answers 400, every
// time; keeps no state. A null record gets nothing written and the same answer.
int32_t Startup(void* startup_record) noexcept {
  if (startup_record == nullptr) return ResultStartupDone;
  host::Store<int32_t>(startup_record, kStartupField68Offset, kStartupField68Value);
  host::Store<int32_t>(startup_record, kStartupField72Offset, kStartupField72Value);
  host::Store<int32_t>(startup_record, kStartupField52Offset, kStartupField52Value);
  return ResultStartupDone;
}

template <class T>
T* AsPointer(intptr_t param) noexcept {
  return reinterpret_cast<T*>(param);
}

// The file-type index is the low 32 bits of param1, as a signed number;
// whatever the upper half holds is ignored.
int32_t FileTypeIndex(intptr_t param1) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(param1)));
}

int32_t Dispatch(uint32_t selector, intptr_t param1, intptr_t param2) {
  switch (selector) {
    case SelectorStartup:
      return Startup(AsPointer<void>(param1));
    case SelectorCloseFile:
      return CloseFile(AsPointer<void>(param1), AsPointer<AiffFileContext>(param2));
    case SelectorDisposeFile:
      return DisposeFile(AsPointer<void>(param1), AsPointer<AiffFileContext>(param2));
    case SelectorDescribeFileType:
      return DescribeFileType(FileTypeIndex(param1), AsPointer<void>(param2));
    case SelectorImportAudio:
      return ImportAudioRequest(AsPointer<void>(param2));
    case SelectorQuery28:
      return ResultQuery28;
    case SelectorResetAudioPosition:
      return ResetAudioPosition(AsPointer<void>(param2));
    case SelectorImportAudioSequential:
      return ImportAudioSequential(AsPointer<void>(param2));
    case SelectorQuery36:
      return ResultQuery36;
    case SelectorGetInfo:
      return GetInfo(AsPointer<void>(param2));
    case SelectorOpenFile:
      return OpenFile(AsPointer<void>(param1), AsPointer<void>(param2));
    case SelectorQueryTrim:
      return QueryTrim(AsPointer<void>(param1));
    case SelectorTrimFile:
      return TrimFile(AsPointer<void>(param1), AsPointer<void>(param2));
  }
  // Every other selector, negative ones included (they are large unsigned
  // numbers): nothing is read or written.
  return ResultUnsupportedSelector;
}

}  // namespace
}  // namespace aiff

// The host's call. `selector` is compared as an unsigned 32-bit number;
// `std_parms` is never read; param1 and param2 are what the selector's handler
// says. Returns the handler's result unchanged. No exception leaves here: a
// failed allocation in a handler becomes ResultOutOfMemory, and anything else
// would end the process rather than unwind into the host.
extern "C" AIFF_EXPORT int32_t xImportEntry(int32_t selector, [[maybe_unused]] void* std_parms,
                                            intptr_t param1, intptr_t param2) noexcept {
  try {
    return aiff::Dispatch(static_cast<uint32_t>(selector), param1, param2);
  } catch (const std::bad_alloc&) {
    return aiff::ResultOutOfMemory;
  }
}
