// Temporary files of a test run. The folder is made on first use and removed
// when the run ends (set AIFF_KEEP_TEMP to keep it).
#pragma once

#include <filesystem>
#include <string>

namespace aiff_test {

// The run's folder.
const std::filesystem::path& TempDir();

// A path in the run's folder whose name starts with the current test's name,
// so that tests do not collide.
std::filesystem::path TempPath(const std::string& name);

}  // namespace aiff_test
