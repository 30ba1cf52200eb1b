/*
 * Wraps hostside's plug-in, file session and import record for the benchmark, turning failed
 * loading, opening and get-info into exceptions while import and trim calls hand back the result
 * code.
 */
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
  // Set before anything below can throw: the FileSession base is complete by then, so its
  // destructor runs even when this constructor fails.
  set_ending(Ending::kDispose);
  if (Open() != hostside::kResultNoError) throw std::runtime_error("open failed: " + path.string());
  if (!hostside::Described(GetInfo(stream_index))) {
    throw std::runtime_error("get-info failed: " + path.string());
  }
}

// Keeps a reference to the plug-in, which must outlive the loop. The zero position and count stand
// until an import call puts in its own.
ImportLoop::ImportLoop(const hostside::FileSession& file, float* const* buffers)
    : plugin_(file.plugin()),
      record_(hostside::MakeAudioImportRecord(0, 0, buffers, file.context())) {}

int32_t ImportLoop::Import(int64_t position, uint32_t frames) {
  record_.Put<int64_t>(hostside::audio_import_record::kPosition, position);
  record_.Put<uint32_t>(hostside::audio_import_record::kFrameCount, frames);
  return plugin_.Call(hostside::kSelectorImportAudio, 0, record_.param());
}

int32_t ImportLoop::ImportSequential(uint32_t frames) {
  // The position field is left as it was, at 0 or at the value of the last Import.
  record_.Put<uint32_t>(hostside::audio_import_record::kFrameCount, frames);
  return plugin_.Call(hostside::kSelectorImportAudioSequential, 0, record_.param());
}

int32_t TrimFile(const PluginLibrary& plugin, const std::filesystem::path& source,
                 const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  return hostside::TrimFile(plugin, source, destination, start, count);
}

}  // namespace aiff_bench
