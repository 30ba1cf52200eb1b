// Temporary files of a test run. The folder is made on first use and removed
// when the run ends (set AIFF_KEEP_TEMP to keep it).
#pragma once

#include <filesystem>
#include <iterator>
#include <string>

#include "aiff_writer.h"

namespace aiff_test {

// The run's folder.
const std::filesystem::path& TempDir();

// A path in the run's folder whose name starts with the current test's name,
// so that tests do not collide.
std::filesystem::path TempPath(const std::string& name);

// Writes `bytes` (with the AIFF writer's file writer) to TempPath(name) and
// returns that path.
template <class ByteContainer>
std::filesystem::path WriteFixture(const std::string& name, const ByteContainer& bytes) {
  const std::filesystem::path path = TempPath(name);
  aiffwriter::WriteFile(path, aiffwriter::Bytes(std::begin(bytes), std::end(bytes)));
  return path;
}

}  // namespace aiff_test
