/*
 * Gives fuzz targets their common ground: it splits an input, keeps scratch files, calls the
 * linked plug-in and aborts when a check fails. SplitInput cuts an input into file bytes and the
 * control bytes behind them, which Control decodes as little-endian numbers. ScratchFile stores
 * bytes under a path with the process id in it, either as a memory file of the foundation or on
 * disk. That choice is one process-wide setting, consulted at each ScratchFile call, so a file
 * written under one backing must be read before the setting changes.
 */
#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation_control/control.h"
#include "support/holdings.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The fuzz build links the shared ASan runtime (so that the foundation and
// the plug-in link with -z defs), and clang's -fsanitize=fuzzer puts libstdc++
// before it in the executable's library list. libstdc++ does not replace
// malloc, so the order does no harm; this lets the runtime start anyway.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif
#endif

namespace aiff_fuzz {
namespace {

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

std::filesystem::path ScratchFolder() {
  std::error_code error;
#if !defined(_WIN32)
  // A RAM file system keeps the per-input writes off the disk.
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
#endif
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = std::filesystem::current_path();
  return folder;
}

}  // namespace

// The flush comes first because abort need not write out open streams. The abort itself is what
// libFuzzer reports as a crash, along with the input.
void Fail(const char* file, int line, const char* condition, const std::string& message) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, message.c_str());
  std::fflush(stderr);
  std::abort();
}

const hostside::Plugin& LinkedPlugin() {
  static const hostside::Plugin plugin(&xImportEntry);
  return plugin;
}

int32_t Call(uint32_t selector, const void* param1, const void* param2) {
  return LinkedPlugin().Call(selector, hostside::Param(param1), hostside::Param(param2));
}

bool Tracing() {
  static const bool tracing = std::getenv("AIFF_FUZZ_TRACE") != nullptr;
  return tracing;
}

void Trace(const std::string& line) {
  if (Tracing()) std::fprintf(stderr, "  %s\n", line.c_str());
}

bool OneOf(int32_t result, std::initializer_list<int32_t> allowed) {
  for (int32_t value : allowed) {
    if (result == value) return true;
  }
  return false;
}

// Handing out a reference lets SetBacking overwrite the value. The environment is consulted at the
// first call only, so a later SetBacking wins.
Backing& BackingInUse() {
  static Backing backing =
      std::getenv("AIFF_FUZZ_FILES") != nullptr ? Backing::kFiles : Backing::kMemory;
  return backing;
}

Backing CurrentBacking() { return BackingInUse(); }

void SetBacking(Backing backing) { BackingInUse() = backing; }

const char* BackingName(Backing backing) {
  return backing == Backing::kMemory ? "memory files" : "files";
}

// The process id keeps fuzzers running side by side off each other's files. `units_` is built from
// `path_`, so `path_` must be declared before it in the class.
ScratchFile::ScratchFile(const std::string& name)
    : path_(ScratchFolder() / ("aiff_fuzz_" + std::to_string(ProcessId()) + "_" + name)),
      units_(path_.u16string()) {}

// Both kinds, since the backing may have changed since the last run.
ScratchFile::~ScratchFile() {
  foundation_control::UnregisterMemoryFile(units_);
  // The error code overload does not throw on a failed removal; an exception leaving a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void ScratchFile::Remove() const {
  if (CurrentBacking() == Backing::kMemory) {
    std::vector<uint8_t> unused;
    // A refusal alone is no failure, since the path may not be registered. The check fails only if
    // content is still found there afterwards.
    FUZZ_CHECK(foundation_control::UnregisterMemoryFile(units_) ||
                   !foundation_control::MemoryFileContent(units_, unused),
               "a file object still has " + path_.string() + " open");
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void ScratchFile::Write(const uint8_t* data, std::size_t size) const {
  if (CurrentBacking() == Backing::kMemory) {
    FUZZ_CHECK(foundation_control::RegisterMemoryFile(units_, data, size),
               "cannot register " + path_.string());
    return;
  }
  std::FILE* out = std::fopen(path_.string().c_str(), "wb");
  FUZZ_CHECK(out != nullptr, "cannot create " + path_.string());
  const std::size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, out);
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
  // after a complete fwrite.
  const bool closed = std::fclose(out) == 0;
  FUZZ_CHECK(written == size && closed, "cannot write " + path_.string());
}

// On disk, a file that cannot be opened reads as empty, just like one of 0 bytes; Exists tells a
// missing file apart.
std::vector<uint8_t> ScratchFile::Read() const {
  if (CurrentBacking() == Backing::kMemory) {
    std::vector<uint8_t> content;
    foundation_control::MemoryFileContent(units_, content);
    return content;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchFile::Exists() const {
  if (CurrentBacking() == Backing::kMemory) {
    std::vector<uint8_t> content;
    return foundation_control::MemoryFileContent(units_, content);
  }
  std::error_code error;
  return std::filesystem::exists(path_, error);
}

uint16_t Control::U16() {
  // Read in a statement of its own, because C++ leaves the order of the two operands of | open.
  // Bytes 34 12 give 0x1234.
  const uint16_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

uint32_t Control::U24() {
  const uint32_t low = U16();
  return low | (uint32_t{Byte()} << 16);
}

uint32_t Control::U32() {
  const uint32_t low = U16();
  // Widened before the shift: a uint16_t would be promoted to int, and a value from 0x8000 up
  // would run into its sign bit.
  return low | (uint32_t{U16()} << 16);
}

Input SplitInput(const uint8_t* data, std::size_t size, std::size_t control_bytes) {
  // An input shorter than the control block is all control: with 64 control bytes, 70 bytes leave
  // a file of 6, and 40 leave an empty file.
  const std::size_t control = size < control_bytes ? size : control_bytes;
  const std::size_t file_size = size - control;
  return {data, file_size, Control(data + file_size, control)};
}

void CheckNothingHeld() {
  const aiff_test::Holdings held = aiff_test::CurrentHoldings();
  FUZZ_CHECK(held == aiff_test::Holdings{},
             "the foundation still holds " + aiff_test::HoldingsText(held));
}

std::string FloatText(uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(bits));
  return text;
}

}  // namespace aiff_fuzz
