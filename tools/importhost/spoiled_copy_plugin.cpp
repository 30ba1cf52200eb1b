// A stand-in plug-in for importhost's tests: it hands every call to the real
// plug-in (the one built beside importhost) and answers what that answered,
// except that a trimmed copy the real one wrote successfully is then cut to
// half its size. The trim still answers success, so importhost must find
// from the copy itself that it is not what the trim promised, and keep the
// old file.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"

#if defined(_WIN32)
#define SPOILED_EXPORT extern "C" __declspec(dllexport)
#else
#define SPOILED_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

const hostside::Plugin& Real() {
  static const hostside::Plugin plugin(hostside::ExecutableDir() / AIFF_PLUGIN_FILE_NAME);
  return plugin;
}

// The trim record's destination path (NUL-terminated UTF-16).
std::filesystem::path Destination(intptr_t trim_record) {
  const char16_t* units = nullptr;
  std::memcpy(
      &units,
      reinterpret_cast<const uint8_t*>(trim_record) + hostside::trim_record::kDestinationPath,
      sizeof units);
  std::u16string text;
  for (const char16_t* unit = units; unit != nullptr && *unit != 0; ++unit) text.push_back(*unit);
  return std::filesystem::path(text);
}

}  // namespace

SPOILED_EXPORT int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
                                    intptr_t param2) {
  const int32_t result = Real().Call(static_cast<uint32_t>(selector), std_parms, param1, param2);
  if (static_cast<uint32_t>(selector) == hostside::kSelectorTrimFile &&
      result == hostside::kResultNoError && param2 != 0) {
    const std::filesystem::path copy = Destination(param2);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(copy, error);
    if (!error) std::filesystem::resize_file(copy, size / 2, error);
  }
  return result;
}
