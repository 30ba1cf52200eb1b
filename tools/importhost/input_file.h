// The checks a command makes on an input path before it hands the path to
// the plug-in, so that the user learns the system's reason (no such file, a
// folder, no permission, an empty file) rather than only the plug-in's
// result.
#pragma once

#include <string>

namespace importhost {

// Empty when `path` (UTF-8) names a regular file that is not empty and that
// this process may open for reading; else "cannot read 'PATH': REASON".
std::string InputProblem(const std::string& path);

}  // namespace importhost
