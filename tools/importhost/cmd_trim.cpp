// importhost trim: writes a trimmed copy of an AIFF or AIFF-C file, as the
// media host does when it consolidates a clip. The source is opened and
// described first (selectors 39 and 37), the host asks whether the open file
// can be trimmed (43), then hands the plug-in both paths and the frame range
// (44); the copy is written by the plug-in through file objects of its own.
// The open file is closed and disposed of whatever happens (8, 9).
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "host.h"
#include "records.h"

namespace importhost {
namespace {

const Command kTrim = {"trim", "SRC DST [--start N] [--frames M]",
                       "write frames [N, N+M) of SRC to DST (default: all)", nullptr};

// A decimal unsigned 32-bit number, nothing else.
std::optional<uint32_t> ParseFrames(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

struct TrimArguments {
  std::string source;
  std::string destination;
  std::optional<uint32_t> start;
  std::optional<uint32_t> frames;
};

// Parses "SRC DST" with --start/--frames in any position, as "--start N" or
// "--start=N". Returns an error message, empty when the line is good.
std::string ParseArguments(const std::vector<std::string>& args, TrimArguments& parsed) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<uint32_t>* target = nullptr;
    std::string name;
    std::string value;
    for (const char* option : {"--start", "--frames"}) {
      const std::string with_equals = std::string(option) + "=";
      if (arg == option) {
        if (i + 1 >= args.size()) return arg + " needs a number";
        name = option;
        value = args[++i];
      } else if (arg.rfind(with_equals, 0) == 0) {
        name = option;
        value = arg.substr(with_equals.size());
      }
    }
    if (name.empty()) {
      if (arg.size() > 1 && arg[0] == '-') return "unknown option " + arg;
      paths.push_back(arg);
      continue;
    }
    target = name == "--start" ? &parsed.start : &parsed.frames;
    if (target->has_value()) return name + " given twice";
    *target = ParseFrames(value);
    if (!target->has_value()) return name + " needs a frame number from 0 to 4294967295";
  }
  if (paths.size() != 2) return "needs a source and a destination path";
  parsed.source = paths[0];
  parsed.destination = paths[1];
  return "";
}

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

int RunTrim(CommandContext& context) {
  TrimArguments arguments;
  const std::string error = ParseArguments(context.args, arguments);
  if (!error.empty()) return UsageError(kTrim, error);

  Plugin& plugin = context.plugin;
  const std::u16string source_path = ToUtf16(arguments.source);
  const std::u16string destination_path = ToUtf16(arguments.destination);

  OpenSource source(plugin, source_path);
  const int32_t opened = source.Open();
  if (opened != kResultNoError)
    return Refused("open " + arguments.source + " (selector 39)", opened);

  Record info = MakeFileInfoRecord(source.context(), 0);
  const int32_t described = plugin.Call(kSelectorGetInfo, 0, info.param());
  if (described != kResultNoError && described != kResultMoreStreams &&
      described != kResultLastStream) {
    return Refused("describe " + arguments.source + " (selector 37)", described);
  }
  const auto total = info.Get<int64_t>(file_info_record::kFrameCount);
  std::cout << "source:      " << arguments.source << "\n"
            << "  channels:  " << info.Get<uint32_t>(file_info_record::kChannels) << "\n"
            << "  rate:      " << info.Get<float>(file_info_record::kSampleRate) << " Hz\n"
            << "  frames:    " << total << "\n";

  Record query = MakeTrimQueryRecord(source.context());
  const int32_t trimmable = plugin.Call(kSelectorQueryTrim, query.param(), 0);
  if (trimmable != kResultNoError) return Refused("query trim (selector 43)", trimmable);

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
    return Refused("trim (selector 44)", trimmed);
  }

  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(PathFromUtf8(arguments.destination), size_error);
  std::cout << "result:      " << ResultName(trimmed) << "\n";
  if (!size_error) std::cout << "copy:        " << bytes << " bytes\n";
  return kExitOk;
}

const CommandRegistrar kRegistrar({kTrim.name, kTrim.arguments, kTrim.summary, &RunTrim});

}  // namespace
}  // namespace importhost
