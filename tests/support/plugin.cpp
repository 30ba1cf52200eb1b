/*
 * Picks the plug-in's path, loads it once per process and reports a failed load to GoogleTest
 * before calls go on to hostside.
 */
#include "support/plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifndef AIFF_PLUGIN_FILE_NAME
#error "AIFF_PLUGIN_FILE_NAME must name the plug-in's file"
#endif

namespace aiff_test {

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
  // Checked on every call, so that each test using an unloaded plug-in fails, not just the first.
  EXPECT_TRUE(shared->loaded()) << shared->error();
  return *shared;
}

int32_t Plugin::Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const {
  // ADD_FAILURE records the failure without leaving the function, so the base call still runs.
  if (!loaded()) ADD_FAILURE() << "the plug-in is not loaded: " << error();
  return hostside::Plugin::Call(selector, std_parms, param1, param2);
}

}  // namespace aiff_test
