// The benchmark as a host: loads the plug-in by path with dlopen and drives
// it through xImportEntry with records laid out as the host lays them out
// (packed, little-endian, 8-byte pointers).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace aiff_bench {

enum : uint32_t {
  kSelectorStartup = 0,
  kSelectorCloseFile = 8,
  kSelectorDisposeFile = 9,
  kSelectorImportAudio = 25,
  kSelectorResetAudioPosition = 29,
  kSelectorImportAudioSequential = 30,
  kSelectorGetInfo = 37,
  kSelectorOpenFile = 39,
  kSelectorTrimFile = 44,
};

class PluginLibrary {
 public:
  // Loads the library or throws.
  explicit PluginLibrary(const std::filesystem::path& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The plug-in beside this executable.
  static std::filesystem::path DefaultPath();

  int32_t Call(uint32_t selector, const void* param1, const void* param2) const;

 private:
  using Entry = int32_t (*)(int32_t, void*, intptr_t, intptr_t);
  void* handle_ = nullptr;
  Entry entry_ = nullptr;
};

// A packed host record of N bytes.
template <std::size_t N>
struct Record {
  std::array<uint8_t, N> bytes{};
  template <class T>
  void Put(std::size_t offset, T value) {
    static_assert(sizeof(T) <= N);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  template <class T>
  T Get(std::size_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  void* data() { return bytes.data(); }
};

std::u16string PathUnits(const std::filesystem::path& path);

// One file as the host holds it: open (39) and get-info (37) at
// construction, dispose (9) at destruction. Throws when either fails.
class PluginFile {
 public:
  PluginFile(const PluginLibrary& plugin, const std::filesystem::path& path,
             int32_t stream_index = 0);
  ~PluginFile();
  PluginFile(const PluginFile&) = delete;
  PluginFile& operator=(const PluginFile&) = delete;

  // Get-info again on the open file (it replaces the file's audio handler).
  int32_t GetInfo(int32_t stream_index);

  // Selector 25 from `position`; selector 30 from the saved position;
  // selector 29.
  int32_t Import(int64_t position, uint32_t frames, float* const* buffers);
  int32_t ImportSequential(uint32_t frames, float* const* buffers);
  int32_t ResetPosition();

  uint32_t channels() const { return info_.Get<uint32_t>(174); }
  int64_t frames() const { return info_.Get<int64_t>(186); }

 private:
  const PluginLibrary& plugin_;
  std::u16string path_units_;
  Record<16> handle_;
  Record<64> open_;
  Record<1024> info_;
  Record<28> import_;
  void* context_ = nullptr;
};

// Selector 44: a trimmed copy of frames [start, start + count) of `source`.
int32_t TrimFile(const PluginLibrary& plugin, const std::filesystem::path& source,
                 const std::filesystem::path& destination, uint32_t start, uint32_t count);

}  // namespace aiff_bench
