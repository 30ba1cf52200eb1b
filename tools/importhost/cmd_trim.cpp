// importhost trim: writes a trimmed copy of an AIFF or AIFF-C file, as the
// media host does when it consolidates a clip. The source is opened and
// described first (selectors 39 and 37), the host asks whether the open file
// can be trimmed (43), then hands the plug-in both paths and the frame range
// (44); the copy is written by the plug-in through file objects of its own.
// The open file is closed and disposed of whatever happens (8, 9).
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "command.h"
#include "host.h"
#include "records.h"

namespace importhost {
namespace {

struct TrimArguments {
  std::string source;
  std::string destination;
  std::optional<uint32_t> start;
  std::optional<uint32_t> frames;
};

// The open source file: its handle and open records and the context the
// plug-in left in the private-data slot. Closes and disposes of it on every
// path out, as a host does when it lets go of a clip.
class OpenSource {
 public:
  OpenSource(Plugin& plugin, const std::u16string& path)
      : plugin_(plugin),
        path_(path),
        handle_(MakeFileHandleRecord(file_handle_record::kNoFile)),
        open_(MakeFileOpenRecord(path_.c_str(), nullptr)) {}
  ~OpenSource() {
    void* context = this->context();
    if (context == nullptr) return;
    plugin_.Call(kSelectorCloseFile, handle_.param(), reinterpret_cast<intptr_t>(context));
    plugin_.Call(kSelectorDisposeFile, handle_.param(), reinterpret_cast<intptr_t>(context));
  }
  OpenSource(const OpenSource&) = delete;
  OpenSource& operator=(const OpenSource&) = delete;

  int32_t Open() { return plugin_.Call(kSelectorOpenFile, handle_.param(), open_.param()); }
  void* context() const { return open_.GetPointer(file_open_record::kPrivateData); }

 private:
  Plugin& plugin_;
  std::u16string path_;
  Record handle_;
  Record open_;
};

int RunTrim(Plugin& plugin, const TrimArguments& arguments) {
  const std::u16string source_path = ToUtf16(arguments.source);
  const std::u16string destination_path = ToUtf16(arguments.destination);

  OpenSource source(plugin, source_path);
  const int32_t opened = source.Open();
  if (opened != kResultNoError)
    return Refusal("trim", "open " + arguments.source + " (selector 39)", opened);

  Record info = MakeFileInfoRecord(source.context(), 0);
  const int32_t described = plugin.Call(kSelectorGetInfo, 0, info.param());
  if (described != kResultNoError && described != kResultMoreStreams &&
      described != kResultLastStream) {
    return Refusal("trim", "describe " + arguments.source + " (selector 37)", described);
  }
  const auto total = info.Get<int64_t>(file_info_record::kFrameCount);
  std::cout << "source:      " << arguments.source << "\n"
            << "  channels:  " << info.Get<uint32_t>(file_info_record::kChannels) << "\n"
            << "  rate:      " << info.Get<float>(file_info_record::kSampleRate) << " Hz\n"
            << "  frames:    " << total << "\n";

  Record query = MakeTrimQueryRecord(source.context());
  const int32_t trimmable = plugin.Call(kSelectorQueryTrim, query.param(), 0);
  if (trimmable != kResultNoError) return Refusal("trim", "query trim (selector 43)", trimmable);

  const uint32_t start = arguments.start.value_or(0);
  uint32_t frames = 0;
  if (arguments.frames.has_value()) {
    frames = *arguments.frames;
  } else if (total > start) {
    frames = static_cast<uint32_t>(total - start);
  }
  std::cout << "trim:        frames " << start << " + " << frames << " -> " << arguments.destination
            << "\n";

  Record trim_source = MakeTrimSourceRecord(source_path.c_str());
  // The first field only has to be non-null; the open file's context is what
  // the host has at hand.
  Record trim = MakeTrimRecord(source.context(), start, frames, destination_path.c_str());
  const int32_t trimmed = plugin.Call(kSelectorTrimFile, trim_source.param(), trim.param());
  if (trimmed != kResultNoError) {
    if (uint64_t{start} + frames > static_cast<uint64_t>(total)) {
      std::cerr << "importhost: trim: frames " << start << " + " << frames
                << " run past the source's " << total << " frames\n";
    }
    return Refusal("trim", "trim (selector 44)", trimmed);
  }

  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(PathFromUtf8(arguments.destination), size_error);
  std::cout << "result:      " << ResultName(trimmed) << "\n";
  if (!size_error) std::cout << "copy:        " << bytes << " bytes\n";
  return kExitSuccess;
}

CommandRun DefineTrim(CLI::App& app) {
  auto options = std::make_shared<TrimArguments>();
  app.footer("Writes frames [N, N+M) of SRC to a new AIFF file DST.");
  app.add_option("SRC", options->source, "the AIFF or AIFF-C file to copy from")->required();
  app.add_option("DST", options->destination, "the copy to write")->required();
  app.add_option("--start", options->start, "the first frame to copy (default 0)")->type_name("N");
  app.add_option("--frames", options->frames, "how many frames (default: to the end)")
      ->type_name("M");
  return [options](Plugin& plugin) { return RunTrim(plugin, *options); };
}

const bool kRegistered = RegisterCommand(
    {"trim", "write frames [N, N+M) of SRC to DST (default: all)", true, &DefineTrim});

}  // namespace
}  // namespace importhost
