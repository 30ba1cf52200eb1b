// Text conversions at the edges of importhost: its arguments are UTF-8 on
// every system, the plug-in takes UTF-16 paths, and Windows file names are
// UTF-16.
#pragma once

#include <filesystem>
#include <string>

#include "host.h"

namespace importhost {

// A path as UTF-8, for messages and JSON.
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace importhost
