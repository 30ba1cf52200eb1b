// A stand-in plug-in for importhost's tests: it hands every call to the real
// plug-in (the one built beside importhost) and answers what that answered,
// except that a trimmed copy the real one wrote successfully is then spoiled.
// The trim still answers success, so importhost must find from the copy
// itself that it is not what the trim promised, and keep the old file.
//
// SPOILED_COPY in the environment says how the copy is spoiled:
//   half    (the default) cut to half its size
//   frames  COMM's frame count one more, the size as it was
//   chunks  the SSND chunk's ID changed, the size as it was
//   rate    COMM's sample rate 0, which no get-info describes
// or, for the trim's failures and races, what happens around a trim that
// is then left as the real plug-in wrote it:
//   slow            a second passes before the trim starts
//   shrink          the source is cut to half its size first, as another
//                   program may do while the trim reads it
//   no-descriptors  the process may open no more files (POSIX)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"

#if defined(_WIN32)
#define SPOILED_EXPORT extern "C" __declspec(dllexport)
#else
#define SPOILED_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Offsets in a trimmed copy of an AIFF file (an 18-byte COMM chunk from byte
// 12): COMM's frame count and sample rate, and the SSND chunk's ID.
constexpr std::streamoff kCommFrames = 22;
constexpr std::streamoff kCommRate = 28;
constexpr std::size_t kRateBytes = 10;
constexpr std::streamoff kSoundId = 38;

const hostside::Plugin& Real() {
  static const hostside::Plugin plugin(hostside::ExecutableDir() / AIFF_PLUGIN_FILE_NAME);
  return plugin;
}

// The NUL-terminated UTF-16 path that a record holds at `offset`.
std::filesystem::path PathAt(intptr_t record, std::size_t offset) {
  const char16_t* units = nullptr;
  std::memcpy(&units, reinterpret_cast<const uint8_t*>(record) + offset, sizeof units);
  std::u16string text;
  for (const char16_t* unit = units; unit != nullptr && *unit != 0; ++unit) text.push_back(*unit);
  return std::filesystem::path(text);
}

std::string How() {
  const char* how = std::getenv("SPOILED_COPY");
  return how == nullptr ? "half" : how;
}

// What happens before the real trim; true when the copy is then spoiled.
bool BeforeTrim(intptr_t source_record) {
  const std::string how = How();
  if (how == "slow") {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return false;
  }
  if (how == "shrink") {
    const std::filesystem::path source = PathAt(source_record, hostside::trim_source_record::kPath);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    if (!error) std::filesystem::resize_file(source, size / 2, error);
    return false;
  }
  if (how == "no-descriptors") {
#if !defined(_WIN32)
    // Every descriptor the process may have is taken, and kept.
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur > 256) limit.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
#endif
    return false;
  }
  return true;
}

// Writes `count` bytes at `offset` of the file, in place.
void Patch(const std::filesystem::path& file, std::streamoff offset, const char* bytes,
           std::size_t count) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes, static_cast<std::streamsize>(count));
}

void Spoil(const std::filesystem::path& copy) {
  const std::string spoil = How();
  if (spoil == "frames") {
    std::ifstream in(copy, std::ios::binary);
    unsigned char count[4] = {};
    in.seekg(kCommFrames);
    in.read(reinterpret_cast<char*>(count), sizeof count);
    in.close();
    // Big-endian: one more in the lowest byte is enough for the counts the
    // tests trim.
    ++count[3];
    Patch(copy, kCommFrames, reinterpret_cast<const char*>(count), sizeof count);
  } else if (spoil == "chunks") {
    Patch(copy, kSoundId, "SSNX", 4);
  } else if (spoil == "rate") {
    const char zero[kRateBytes] = {};
    Patch(copy, kCommRate, zero, sizeof zero);
  } else {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(copy, error);
    if (!error) std::filesystem::resize_file(copy, size / 2, error);
  }
}

}  // namespace

SPOILED_EXPORT int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
                                    intptr_t param2) {
  const bool trim = static_cast<uint32_t>(selector) == hostside::kSelectorTrimFile;
  const bool spoil = trim && param1 != 0 && BeforeTrim(param1);
  const int32_t result = Real().Call(static_cast<uint32_t>(selector), std_parms, param1, param2);
  if (spoil && result == hostside::kResultNoError && param2 != 0) {
    Spoil(PathAt(param2, hostside::trim_record::kDestinationPath));
  }
  return result;
}
