#include "bench_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

namespace aiff_bench {

PluginLibrary::PluginLibrary(const std::filesystem::path& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  void* symbol = dlsym(handle_, "xImportEntry");
  if (symbol == nullptr) throw std::runtime_error("no xImportEntry in " + path.string());
  entry_ = reinterpret_cast<Entry>(symbol);
  Record<128> startup;
  Call(kSelectorStartup, startup.data(), nullptr);
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::filesystem::path PluginLibrary::DefaultPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / AIFF_PLUGIN_FILE_NAME;
}

int32_t PluginLibrary::Call(uint32_t selector, const void* param1, const void* param2) const {
  return entry_(static_cast<int32_t>(selector), nullptr, reinterpret_cast<intptr_t>(param1),
                reinterpret_cast<intptr_t>(param2));
}

std::u16string PathUnits(const std::filesystem::path& path) {
  std::u16string units;
  for (char c : path.string()) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw std::runtime_error("the benchmark folder must have an ASCII path");
    }
    units.push_back(static_cast<char16_t>(c));
  }
  return units;
}

PluginFile::PluginFile(const PluginLibrary& plugin, const std::filesystem::path& path,
                       int32_t stream_index)
    : plugin_(plugin), path_units_(PathUnits(path)) {
  open_.Put<const void*>(12, path_units_.c_str());
  const int32_t opened = plugin_.Call(kSelectorOpenFile, handle_.data(), open_.data());
  context_ = open_.Get<void*>(36);
  if (opened != 0) throw std::runtime_error("open failed: " + path.string());
  const int32_t described = GetInfo(stream_index);
  if (described != 0 && described != 18 && described != 19) {
    throw std::runtime_error("get-info failed: " + path.string());
  }
  import_.Put<void*>(20, context_);
}

PluginFile::~PluginFile() {
  if (context_ != nullptr) plugin_.Call(kSelectorDisposeFile, handle_.data(), context_);
}

int32_t PluginFile::GetInfo(int32_t stream_index) {
  info_.Put<void*>(198, context_);
  info_.Put<int32_t>(215, stream_index);
  return plugin_.Call(kSelectorGetInfo, nullptr, info_.data());
}

int32_t PluginFile::Import(int64_t position, uint32_t frames, float* const* buffers) {
  import_.Put<int64_t>(0, position);
  import_.Put<uint32_t>(8, frames);
  import_.Put<const void*>(12, buffers);
  return plugin_.Call(kSelectorImportAudio, nullptr, import_.data());
}

int32_t PluginFile::ImportSequential(uint32_t frames, float* const* buffers) {
  import_.Put<uint32_t>(8, frames);
  import_.Put<const void*>(12, buffers);
  return plugin_.Call(kSelectorImportAudioSequential, nullptr, import_.data());
}

int32_t PluginFile::ResetPosition() {
  return plugin_.Call(kSelectorResetAudioPosition, nullptr, import_.data());
}

int32_t TrimFile(const PluginLibrary& plugin, const std::filesystem::path& source,
                 const std::filesystem::path& destination, uint32_t start, uint32_t count) {
  const std::u16string source_units = PathUnits(source);
  const std::u16string destination_units = PathUnits(destination);
  Record<64> source_record;
  source_record.Put<const void*>(12, source_units.c_str());
  Record<64> trim;
  trim.Put<const void*>(0, trim.data());
  trim.Put<uint32_t>(16, start);
  trim.Put<uint32_t>(20, count);
  trim.Put<const void*>(32, destination_units.c_str());
  return plugin.Call(kSelectorTrimFile, source_record.data(), trim.data());
}

}  // namespace aiff_bench
