/*
 * Builds the default plug-in path from the executable's folder and a file name fixed at compile
 * time.
 */
#include "host.h"

#ifndef AIFF_PLUGIN_FILE_NAME
#error "AIFF_PLUGIN_FILE_NAME must name the plug-in's file"
#endif

namespace importhost {

std::filesystem::path Plugin::DefaultPath() { return ExecutableDir() / AIFF_PLUGIN_FILE_NAME; }

}  // namespace importhost
