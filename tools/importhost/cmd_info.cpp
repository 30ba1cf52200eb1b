// importhost info: describes a file as the media host sees it. Opens it
// (selector 39), asks for its audio description (37), prints it, then closes
// (8) and disposes of it (9), as the host does with every file it opened,
// whatever the plug-in answered.
//
// With --multiple-sequences the host's feature is on, and a file of more than
// two channels is described stream by stream (0, 1, ...) for as long as the
// plug-in answers that more streams follow.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "foundation_control/control.h"
#include "host.h"
#include "records.h"

namespace importhost {
namespace {

// More streams than a file can have channels (the COMM count is 16-bit); stops
// a plug-in that never says the last stream.
constexpr int32_t kMaxStreams = 32768;

const char* FormatName(uint32_t code) {
  switch (code) {
    case 1:
      return "FormatSignedInt8";
    case 2:
      return "FormatUnsignedInt8";
    case 3:
      return "FormatInt16Little";
    case 4:
      return "FormatInt24Little";
    case 5:
      return "FormatInt32Little";
    case 6:
      return "FormatFloat32Little";
    case 7:
      return "FormatFloat64Little";
    case 8:
      return "FormatInt16Big";
    case 9:
      return "FormatInt24Big";
    case 10:
      return "FormatInt32Big";
    case 11:
      return "FormatFloat32Big";
    case 12:
      return "FormatOpaque";
    case 14:
      return "FormatUnsupported";
    default:
      return "unknown";
  }
}

// "ResultBadFile" from "ResultBadFile (2)".
std::string BareResultName(int32_t result) {
  std::string name = ResultName(result);
  const std::size_t paren = name.rfind(" (");
  if (paren != std::string::npos) name.resize(paren);
  return name;
}

// Nine significant digits, enough to give every float back exactly;
// non-finite values by name.
std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Non-finite values go as the bare tokens NaN, Infinity and -Infinity, as
// JSON readers that accept them (Python's, JavaScript's JSON5) spell them.
std::string JsonNumber(double value) { return Number(value); }

// One get-info answer: the result and the description fields.
struct Description {
  int32_t stream;
  int32_t result;
  float rate;
  uint32_t channels;
  int64_t frames;
  uint32_t format;

  bool described() const {
    return result == kResultNoError || result == kResultMoreStreams || result == kResultLastStream;
  }
  double duration() const { return static_cast<double>(frames) / static_cast<double>(rate); }
};

Description Describe(Plugin& plugin, void* context, int32_t stream) {
  using namespace file_info_record;
  Record record = MakeFileInfoRecord(context, stream);
  const int32_t result = plugin.Call(kSelectorGetInfo, 0, record.param());
  return {stream,
          result,
          record.Get<float>(kSampleRate),
          record.Get<uint32_t>(kChannels),
          record.Get<int64_t>(kFrameCount),
          record.Get<uint32_t>(kSampleFormat)};
}

std::string Text(const Description& d, const std::string& indent) {
  std::ostringstream out;
  out << indent << "sample rate: " << Number(d.rate) << " Hz\n"
      << indent << "channels:    " << d.channels << "\n"
      << indent << "frames:      " << d.frames << "\n"
      << indent << "duration:    " << Number(d.duration()) << " s\n"
      << indent << "format:      " << d.format << " (" << FormatName(d.format) << ")\n"
      << indent << "result:      " << ResultName(d.result) << "\n";
  return out.str();
}

std::string Json(const Description& d) {
  std::ostringstream out;
  out << "{\"result\": " << d.result
      << ", \"result_name\": " << JsonString(BareResultName(d.result));
  if (d.described()) {
    out << ", \"sample_rate\": " << JsonNumber(d.rate) << ", \"channels\": " << d.channels
        << ", \"frames\": " << d.frames << ", \"duration\": " << JsonNumber(d.duration())
        << ", \"format\": " << d.format
        << ", \"format_name\": " << JsonString(FormatName(d.format));
  }
  out << "}";
  return out.str();
}

struct InfoOptions {
  bool json = false;
  bool multiple_sequences = false;
  std::vector<std::string> files;
};

struct InfoArguments {
  bool json = false;
  bool multiple_sequences = false;
  std::string file;
};

int RunInfo(Plugin& plugin, const InfoArguments& arguments) {
  foundation_control::SetMultipleSequences(arguments.multiple_sequences);

  const std::u16string path = ToUtf16(arguments.file);
  Record handle = MakeFileHandleRecord(file_handle_record::kNoFile);
  Record open = MakeFileOpenRecord(path.c_str(), nullptr);
  const int32_t opened = plugin.Call(kSelectorOpenFile, handle.param(), open.param());
  void* file_context = open.GetPointer(file_open_record::kPrivateData);

  std::vector<Description> streams;
  if (opened == kResultNoError) {
    for (int32_t stream = 0; stream < kMaxStreams; ++stream) {
      streams.push_back(Describe(plugin, file_context, stream));
      if (!arguments.multiple_sequences || streams.back().result != kResultMoreStreams) break;
    }
  }

  // The host closes and disposes of every file it opened, also after a
  // refusal; the plug-in may have made a context even when open failed.
  if (file_context != nullptr) {
    plugin.Call(kSelectorCloseFile, handle.param(), reinterpret_cast<intptr_t>(file_context));
    plugin.Call(kSelectorDisposeFile, handle.param(), reinterpret_cast<intptr_t>(file_context));
  }

  if (opened != kResultNoError) {
    if (arguments.json) {
      std::cout << "{\"result\": " << opened
                << ", \"result_name\": " << JsonString(BareResultName(opened)) << "}\n";
    }
    return Refusal("info", "open " + arguments.file + " (selector 39)", opened);
  }

  const Description& last = streams.back();
  if (arguments.json) {
    if (arguments.multiple_sequences) {
      std::cout << "{\"streams\": [";
      for (std::size_t i = 0; i < streams.size(); ++i) {
        std::cout << (i == 0 ? "" : ", ") << Json(streams[i]);
      }
      std::cout << "]}\n";
    } else {
      std::cout << Json(last) << "\n";
    }
  } else if (arguments.multiple_sequences || last.described()) {
    std::cout << "file:        " << arguments.file << "\n";
    if (arguments.multiple_sequences) {
      for (const Description& d : streams) {
        std::cout << "stream " << d.stream << ":\n";
        if (d.described()) {
          std::cout << Text(d, "  ");
        } else {
          std::cout << "  result:      " << ResultName(d.result) << "\n";
        }
      }
    } else {
      std::cout << Text(last, "");
    }
  }

  if (!last.described()) {
    return Refusal("info",
                   "describe " + arguments.file + " (selector 37" +
                       (arguments.multiple_sequences ? ", stream " + std::to_string(last.stream)
                                                     : std::string()) +
                       ")",
                   last.result);
  }
  if (last.result == kResultMoreStreams) {
    return Failure("info", "stopped after " + std::to_string(kMaxStreams) + " streams");
  }
  return kExitSuccess;
}

CommandRun DefineInfo(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  app.footer("Describes each FILE as the media host sees it.");
  app.add_flag("--json", options->json, "print JSON");
  app.add_flag("--multiple-sequences", options->multiple_sequences,
               "switch the host's multiple-sequences feature on");
  app.add_option("FILE", options->files, "the files to describe")->required();
  return [options](Plugin& plugin) {
    int status = kExitSuccess;
    for (const std::string& file : options->files) {
      status =
          std::max(status, RunInfo(plugin, {options->json, options->multiple_sequences, file}));
    }
    return status;
  };
}

const bool kRegistered = RegisterCommand(
    {"info", "describe the audio of each FILE: rate, channels, frames, sample format", true,
     &DefineInfo});

}  // namespace
}  // namespace importhost
