// Loads the plug-in the way the host does, by path, and calls its one export.
// The tests describe the ABI from the outside: nothing here includes the
// plug-in's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace aiff_test {

// int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
//                      intptr_t param2)
using EntryFunction = int32_t (*)(int32_t, void*, intptr_t, intptr_t);

class Plugin {
 public:
  // Loads the library at `path`; see loaded() and error().
  explicit Plugin(const std::filesystem::path& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The process-wide instance of the plug-in at DefaultPath(), loaded on first
  // use and never unloaded. A load failure fails the calling test.
  static Plugin& Shared();

  // $AIFF_PLUGIN if set, else the plug-in built beside the test executable.
  static std::filesystem::path DefaultPath();

  bool loaded() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // The dlopen handle or the HMODULE.
  void* handle() const { return handle_; }

  // Calls xImportEntry. The selector is the host's unsigned number.
  int32_t Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const;
  int32_t Call(uint32_t selector, intptr_t param1 = 0, intptr_t param2 = 0) const {
    return Call(selector, nullptr, param1, param2);
  }

  // Unloads the library (dlclose / FreeLibrary); true when the loader agreed.
  bool Unload();

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;
  EntryFunction entry_ = nullptr;
  std::string error_;
};

// A pointer as a pointer-sized parameter.
inline intptr_t Param(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// The folder of the running test executable.
std::filesystem::path ExecutableDir();

}  // namespace aiff_test
