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

int RunTrim(CommandContext& context) {
  TrimArguments arguments;
  const std::string error = ParseArguments(context.args, arguments);
  if (!error.empty()) return UsageError(kTrim, error);

  Plugin& plugin = context.plugin;
  const std::u16string source_path = ToUtf16(arguments.source);
  const std::u16string destination_path = ToUtf16(arguments.destination);

  FileSession source(plugin, source_path);
  const int32_t opened = source.Open();
  if (opened != kResultNoError)
    return Refused("open " + arguments.source + " (selector 39)", opened);

  const int32_t described = source.GetInfo(0);
  if (!Described(described)) {
    return Refused("describe " + arguments.source + " (selector 37)", described);
  }
  const int64_t total = source.frames();
  std::cout << "source:      " << arguments.source << "\n"
            << "  channels:  " << source.channels() << "\n"
            << "  rate:      " << source.sample_rate() << " Hz\n"
            << "  frames:    " << total << "\n";

  const int32_t trimmable = QueryTrim(plugin, source.context());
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

  const int32_t trimmed = TrimFile(plugin, source_path, destination_path, start, frames);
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
