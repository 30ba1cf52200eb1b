/*
 * Turns the ABI's numeric codes into text and sample sizes for the host tools. Result codes are
 * looked up in a table local to ResultName, while both format functions go through FindFormat.
 * Codes without an entry still get an answer, so callers can pass on whatever number they
 * received.
 */
#include "hostside/abi.h"

#include <cstdio>

namespace hostside {

std::string ResultName(int32_t result) {
  struct Name {
    int32_t code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {kResultNoError, "ResultNoError"},
      {kResultInvalidRequest, "ResultInvalidRequest"},
      {kResultBadFile, "ResultBadFile"},
      {kResultUnsupportedSelector, "ResultUnsupportedSelector"},
      {kResultOutOfMemory, "ResultOutOfMemory"},
      {kResultMoreStreams, "ResultMoreStreams"},
      {kResultLastStream, "ResultLastStream"},
      {kResultCannotTrim, "ResultCannotTrim"},
      {kResultWriteFailed, "ResultWriteFailed"},
      {kResultHeaderReadFailed, "ResultHeaderReadFailed"},
      {kResultUnsupportedCompression, "ResultUnsupportedCompression"},
      {kResultSourceOpenFailed, "ResultSourceOpenFailed"},
      {kResultNoFramesRead, "ResultNoFramesRead"},
      {kResultQuery28, "selector-28 answer"},
      {kResultQuery36, "selector-36 answer"},
      {kResultNoMoreFileTypes, "ResultNoMoreFileTypes"},
      {kResultStartup, "startup answer"},
  };
  const std::string code = " (" + std::to_string(result) + ")";
  // The table is searched before the sign is tested, so the general wording is left for codes
  // without a row: 999 gives "unknown result (999)".
  for (const Name& name : kNames) {
    if (name.code == result) return name.name + code;
  }
  if (result < 0) return "file-layer failure" + code;
  return "unknown result" + code;
}

// The text is static, so the caller must not free it.
const char* FormatName(uint32_t format) {
  const FormatInfo* info = FindFormat(format);
  return info == nullptr ? "unknown" : info->name;
}

uint32_t FormatBytesPerSample(uint32_t format) {
  const FormatInfo* info = FindFormat(format);
  return info == nullptr ? 0 : info->bytes;
}

std::string FourCcText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    // One unprintable byte discards the characters gathered so far and shows the whole code in
    // hex: 0x41494600 gives "0x41494600", not "AIF". Where char is signed, bytes from 0x80 up are
    // negative and fail the first test.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text.push_back(c);
  }
  return text;
}

}  // namespace hostside
