/*
 * Loads a plug-in library, finds its entry point and forwards selector calls to it. Load() starts
 * with Unload(), so one object holds at most one library. The handle and the entry pointer are
 * separate state: the handle decides what must be released, the entry whether Call() can run.
 */
#include "hostside/plugin.h"

#include <system_error>

#include "hostside/records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostside {

std::filesystem::path ExecutableDir() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The returned length leaves out the terminating NUL, so this cuts the buffer to the path
  // itself; a failed call returns 0 and leads to an empty path.
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path();
#endif
}

Plugin::Plugin(const std::filesystem::path& path) {
  std::string error;
  // Load() also keeps the message in error_, so the local copy can be dropped; a failed load does
  // not throw here.
  Load(path, error);
}

Plugin::~Plugin() { Unload(); }

bool Plugin::Load(const std::filesystem::path& path, std::string& error) {
  // A library loaded before is let go first, not leaked.
  Unload();
  path_ = path;
#if defined(_WIN32)
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    error_ = "cannot load " + path.string() + " (error " + std::to_string(GetLastError()) + ")";
    error = error_;
    return false;
  }
  handle_ = module;
  FARPROC entry = GetProcAddress(module, "xImportEntry");
  if (entry == nullptr) {
    error_ = path.string() + " has no export xImportEntry";
    error = error_;
    return false;
  }
  entry_ = reinterpret_cast<EntryFunction>(reinterpret_cast<void*>(entry));
#else
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of libraries loaded afterwards.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = std::string("cannot load ") + dlerror();
    error = error_;
    return false;
  }
  void* entry = dlsym(handle_, "xImportEntry");
  // The handle stays set on this path, so the library remains loaded, though loaded() is false,
  // until the next Load(), Unload() or the destructor.
  if (entry == nullptr) {
    error_ = path.string() + " has no export xImportEntry";
    error = error_;
    return false;
  }
  entry_ = reinterpret_cast<EntryFunction>(entry);
#endif
  error_.clear();
  return true;
}

// Clearing both members before the loader is called means a repeated Unload() finds nothing to
// release and returns true. A linked entry point is forgotten too, after which Call() answers
// kNotLoaded.
bool Plugin::Unload() {
  entry_ = nullptr;
  if (handle_ == nullptr) return true;
  void* handle = handle_;
  handle_ = nullptr;
#if defined(_WIN32)
  return FreeLibrary(static_cast<HMODULE>(handle)) != 0;
#else
  return dlclose(handle) == 0;
#endif
}

int32_t Plugin::Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const {
  if (entry_ == nullptr) return kNotLoaded;
  return entry_(static_cast<int32_t>(selector), std_parms, param1, param2);
}

int32_t Plugin::Startup() const {
  // The record lives only for this call, so what the plug-in writes into it is discarded and only
  // the result code returns.
  RecordBuffer record(startup_record::kSize);
  return Call(kSelectorStartup, record.param(), 0);
}

}  // namespace hostside
