// The plug-in under test, loaded the way the host loads it, through the
// host-side library (tools/hostside): nothing here includes the plug-in's
// sources. The tests name the ABI's selectors, results, records and sessions
// as hostside declares them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"
#include "hostside/session.h"

namespace aiff_test {

using namespace hostside;

// The result codes by the shorter names the tests use.
inline constexpr int32_t kNoError = kResultNoError;
inline constexpr int32_t kInvalidRequest = kResultInvalidRequest;
inline constexpr int32_t kBadFile = kResultBadFile;
inline constexpr int32_t kUnsupportedSelector = kResultUnsupportedSelector;
inline constexpr int32_t kOutOfMemory = kResultOutOfMemory;
inline constexpr int32_t kMoreStreams = kResultMoreStreams;
inline constexpr int32_t kLastStream = kResultLastStream;
inline constexpr int32_t kCannotTrim = kResultCannotTrim;
inline constexpr int32_t kWriteFailed = kResultWriteFailed;
inline constexpr int32_t kHeaderReadFailed = kResultHeaderReadFailed;
inline constexpr int32_t kUnsupportedCompression = kResultUnsupportedCompression;
inline constexpr int32_t kSourceOpenFailed = kResultSourceOpenFailed;
inline constexpr int32_t kNoFramesRead = kResultNoFramesRead;
inline constexpr int32_t kNoMoreFileTypes = kResultNoMoreFileTypes;

class Plugin : public hostside::Plugin {
 public:
  using hostside::Plugin::Plugin;

  // The process-wide instance of the plug-in at DefaultPath(), loaded on first
  // use and never unloaded. A load failure fails the calling test.
  static Plugin& Shared();

  // $AIFF_PLUGIN if set, else the plug-in built beside the test executable.
  static std::filesystem::path DefaultPath();

  // As hostside::Plugin::Call; a call to a plug-in that is not loaded fails
  // the calling test.
  int32_t Call(uint32_t selector, void* std_parms, intptr_t param1, intptr_t param2) const;
  int32_t Call(uint32_t selector, intptr_t param1 = 0, intptr_t param2 = 0) const {
    return Call(selector, nullptr, param1, param2);
  }
};

}  // namespace aiff_test
