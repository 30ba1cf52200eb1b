#include "bench_host.h"

#include <stdexcept>
#include <string>

namespace aiff_bench {

PluginLibrary::PluginLibrary(const std::filesystem::path& path) : hostside::Plugin(path) {
  if (!loaded()) throw std::runtime_error(error());
  Startup();
}

std::filesystem::path PluginLibrary::DefaultPath() {
  return hostside::ExecutableDir() / AIFF_PLUGIN_FILE_NAME;
}

PluginFile::PluginFile(const PluginLibrary& plugin, const std::filesystem::path& path,
                       int32_t stream_index)
    : hostside::FileSession(plugin, path) {
  set_ending(Ending::kDispose);
  if (Open() != hostside::kResultNoError) throw std::runtime_error("open failed: " + path.string());
  if (!hostside::Described(GetInfo(stream_index))) {
    throw std::runtime_error("get-info failed: " + path.string());
  }
}

int32_t TrimFile(const PluginLibrary& plugin, const std::filesystem::path& source,
                 const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  return hostside::TrimFile(plugin, source, destination, start, count);
}

}  // namespace aiff_bench
