// What the fuzz targets share: the plug-in's entry point (its objects are
// linked into the target), a scratch file per process for the inputs, the
// control bytes that steer a run, and checks that abort with a message, so
// that libFuzzer and the replay driver both see a broken rule as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostside/plugin.h"

extern "C" int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
                                intptr_t param2) noexcept;

// libFuzzer's entry, defined by each target and called by the replay driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace aiff_fuzz {

// Prints where and why, then aborts.
[[noreturn]] void Fail(const char* file, int line, const char* condition,
                       const std::string& message);

// `message` is evaluated only when the check fails.
#define FUZZ_CHECK(condition, message)                              \
  do {                                                              \
    if (!(condition)) {                                             \
      ::aiff_fuzz::Fail(__FILE__, __LINE__, #condition, (message)); \
    }                                                               \
  } while (false)

// The plug-in's entry point linked into the target, as hostside's plug-in.
const hostside::Plugin& LinkedPlugin();

// Calls xImportEntry with pointer parameters.
int32_t Call(uint32_t selector, const void* param1, const void* param2);

// With AIFF_FUZZ_TRACE set in the environment, prints `line` to stderr: a
// reproducer then shows each call and its result.
void Trace(const std::string& line);
bool Tracing();

// Whether `result` is one of `allowed`.
bool OneOf(int32_t result, std::initializer_list<int32_t> allowed);

// Where the inputs' files are: in the foundation's memory files (what the
// libFuzzer targets use, unless AIFF_FUZZ_FILES is set in the environment),
// or in real files, which the replay runs as well, so that the path through
// the file system stays covered. The plug-in cannot tell: it creates, seeks
// and reads a Tarn::File on the same path either way.
enum class Backing { kMemory, kFiles };
Backing CurrentBacking();
void SetBacking(Backing backing);
const char* BackingName(Backing backing);

// A file of this process: a memory file, or with Backing::kFiles a file in
// /dev/shm when there is one, else in the system's temporary folder. Each run
// removes its files when it ends, since libFuzzer may end a process without
// running destructors.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content. Aborts when the file cannot be written.
  void Write(const uint8_t* data, std::size_t size) const;
  // The file's content now; empty when there is no file.
  std::vector<uint8_t> Read() const;
  bool Exists() const;
  // Removes the file (a memory file's path is unregistered); aborts when a
  // memory file is still open.
  void Remove() const;

  // The path as NUL-terminated UTF-16 code units, as the host passes it.
  const char16_t* units() const { return units_.c_str(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::u16string units_;
};

// The control bytes of an input, read front to back; past their end every
// read gives 0, so a short input is a valid one.
class Control {
 public:
  Control(const uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  uint8_t Byte() { return next_ < size_ ? bytes_[next_++] : 0; }
  uint16_t U16();  // little-endian
  uint32_t U24();
  uint32_t U32();

 private:
  const uint8_t* bytes_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// An input is a file followed by `control_bytes` bytes that steer the run.
// An input shorter than that is all control, with an empty file.
struct Input {
  const uint8_t* file;
  std::size_t file_size;
  Control control;
};
Input SplitInput(const uint8_t* data, std::size_t size, std::size_t control_bytes);

// Aborts unless every file object, open file and small block that the
// foundation handed out has come back.
void CheckNothingHeld();

// Hexadecimal bits of a float, for messages.
std::string FloatText(uint32_t bits);

}  // namespace aiff_fuzz
