// The test executable's main: GoogleTest, plus a temporary folder for the run
// that is removed at the end unless AIFF_KEEP_TEMP is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

#if defined(_WIN32)
#include <process.h>
#define AIFF_TEST_PID _getpid()
#else
#include <unistd.h>
#define AIFF_TEST_PID getpid()
#endif

namespace aiff_test {
namespace {

// Empty until TempDir makes the folder, which tells main whether there is one to remove.
std::filesystem::path& RunDir() {
  static std::filesystem::path dir;
  return dir;
}

}  // namespace

const std::filesystem::path& TempDir() {
  std::filesystem::path& dir = RunDir();
  if (dir.empty()) {
    // The process id keeps test executables that run at the same time in separate folders.
    dir = std::filesystem::temp_directory_path() / ("aiff_tests-" + std::to_string(AIFF_TEST_PID));
    std::filesystem::create_directories(dir);
  }
  return dir;
}

std::filesystem::path TempPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix;
  if (test != nullptr) prefix = std::string(test->test_suite_name()) + "." + test->name() + ".";
  // Parameterized tests have slashes in their names: "Sizes/Trim.Copies/0." becomes
  // "Sizes_Trim.Copies_0.", part of one file name instead of nested folders.
  for (char& c : prefix) {
    if (c == '/' || c == '\\') c = '_';
  }
  return TempDir() / (prefix + name);
}

}  // namespace aiff_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // RunDir and not TempDir, which would create a folder just to remove it.
  std::filesystem::path& dir = aiff_test::RunDir();
  if (!dir.empty() && std::getenv("AIFF_KEEP_TEMP") == nullptr) {
    // Takes the file system's errors, so that a failed removal leaves the tests' status as it is.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return status;
}
