// Runs saved inputs through a fuzz target as an ordinary program, so that the
// seed corpus and the reproducers of past faults run in every build (gcc,
// the sanitizer build, Windows under Wine) without libFuzzer.
//
//   fuzz_<target>_replay PATH...
//
// Each PATH is a file or a folder, whose files (not its subfolders, and no
// names starting with a dot) run in name order. Every input runs twice: from
// the foundation's memory files, as under libFuzzer, and then from a real
// file, so that the path through the file system is replayed too. A broken
// rule aborts in the target; the driver fails when no input was found at
// all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_harness.h"

namespace {

constexpr aiff_fuzz::Backing kBackings[] = {aiff_fuzz::Backing::kMemory,
                                            aiff_fuzz::Backing::kFiles};

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    if (std::filesystem::is_regular_file(path, error)) return {path};
    std::fprintf(stderr, "no such file or folder: %s\n", path.string().c_str());
    return {};
  }
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(path, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(error)) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::filesystem::path& file : InputsOf(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
      }
      // The target aborts on a broken rule; say which input it was.
      for (const aiff_fuzz::Backing backing : kBackings) {
        aiff_fuzz::SetBacking(backing);
        std::fprintf(stderr, "%s (%s)\n", file.string().c_str(), aiff_fuzz::BackingName(backing));
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      }
      ++inputs;
    }
  }
  std::printf("%s inputs replayed, from memory files and from files\n",
              std::to_string(inputs).c_str());
  return inputs == 0 ? 1 : 0;
}
