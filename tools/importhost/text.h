// Text conversions at the edges of importhost: its arguments are UTF-8 on
// every system, the plug-in takes UTF-16 paths, and Windows file names are
// UTF-16.
#pragma once

#include <filesystem>
#include <string>

namespace importhost {

// Malformed UTF-8 becomes U+FFFD; so do unpaired surrogates on the way back.
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
// A path from UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& utf8);
// A path as UTF-8, for messages and JSON.
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace importhost
