#include "support/plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef AIFF_PLUGIN_FILE_NAME
#error "AIFF_PLUGIN_FILE_NAME must name the plug-in's file"
#endif

namespace aiff_test {

std::filesystem::path ExecutableDir() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path();
#endif
}

std::filesystem::path Plugin::DefaultPath() {
#if defined(_WIN32)
  if (const wchar_t* value = _wgetenv(L"AIFF_PLUGIN"); value != nullptr && *value != L'\0') {
    return std::filesystem::path(value);
  }
#else
  if (const char* value = std::getenv("AIFF_PLUGIN"); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
#endif
  return ExecutableDir() / AIFF_PLUGIN_FILE_NAME;
}

Plugin& Plugin::Shared() {
  static Plugin* shared = new Plugin(DefaultPath());
  EXPECT_TRUE(shared->loaded()) << shared->error();
  return *shared;
}

Plugin::Plugin(const std::filesystem::path& path) : path_(path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    error_ = "LoadLibraryW(" + path.string() + ") failed: error " + std::to_string(GetLastError());
    return;
  }
  handle_ = module;
  FARPROC entry = GetProcAddress(module, "xImportEntry");
  if (entry == nullptr) {
    error_ = path.string() + " has no export xImportEntry";
    return;
  }
  entry_ = reinterpret_cast<EntryFunction>(reinterpret_cast<void*>(entry));
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = dlerror();
    return;
  }
  void* entry = dlsym(handle_, "xImportEntry");
  if (entry == nullptr) {
    error_ = path.string() + " has no symbol xImportEntry";
    return;
  }
  entry_ = reinterpret_cast<EntryFunction>(entry);
#endif
}

Plugin::~Plugin() { Unload(); }

int32_t Plugin::Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const {
  if (entry_ == nullptr) {
    ADD_FAILURE() << "the plug-in is not loaded: " << error_;
    return INT32_MIN;
  }
  return entry_(static_cast<int32_t>(selector), std_parms, param1, param2);
}

bool Plugin::Unload() {
  if (handle_ == nullptr) return true;
  void* handle = handle_;
  handle_ = nullptr;
  entry_ = nullptr;
#if defined(_WIN32)
  return FreeLibrary(static_cast<HMODULE>(handle)) != 0;
#else
  return dlclose(handle) == 0;
#endif
}

}  // namespace aiff_test
