// The plug-in as a host holds it: loaded by path (dlopen / LoadLibraryW) with
// its one export found by name, or an entry point linked into the program
// (the fuzz targets). Nothing here includes the plug-in's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "hostside/abi.h"

namespace hostside {

class Plugin {
 public:
  // Not loaded; see Load().
  Plugin() = default;
  // Loads the library at `path`; see loaded() and error().
  explicit Plugin(const std::filesystem::path& path);
  // An entry point linked into this program; there is no library to unload.
  explicit Plugin(EntryFunction entry) : entry_(entry) {}
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Loads the library and finds xImportEntry, after unloading any library
  // loaded before; false with `error` (and error()) set if not.
  bool Load(const std::filesystem::path& path, std::string& error);
  // Unloads the library (dlclose / FreeLibrary); true when the loader agreed.
  bool Unload();

  bool loaded() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // The dlopen handle or the HMODULE; null for a linked entry point.
  void* handle() const { return handle_; }

  // The standard parameter block that Call() without one hands over; null
  // unless set. The block stays the caller's.
  void set_std_parms(void* block) { std_parms_ = block; }

  // Calls xImportEntry; the selector is the host's unsigned number. A plug-in
  // that is not loaded answers kNotLoaded.
  static constexpr int32_t kNotLoaded = INT32_MIN;
  int32_t Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const;
  int32_t Call(uint32_t selector, intptr_t param1 = 0, intptr_t param2 = 0) const {
    return Call(selector, std_parms_, param1, param2);
  }

  // Selector 0 with a fresh startup record; the plug-in answers 400.
  int32_t Startup() const;

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;
  EntryFunction entry_ = nullptr;
  void* std_parms_ = nullptr;
  std::string error_;
};

// A pointer as a pointer-sized parameter.
inline intptr_t Param(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// The folder of the running executable.
std::filesystem::path ExecutableDir();

}  // namespace hostside
