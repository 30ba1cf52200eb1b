// importhost info: describes files as the media host sees them. For each
// FILE it checks the path, opens it (selector 39), asks for its audio
// description (37), prints it, then closes (8) and disposes of it (9), as
// the host does with every file it opened, whatever the plug-in answered.
// One-frame imports (25) find how many of the promised frames the file
// really holds.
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

#include "aiff_header.h"
#include "command.h"
#include "foundation_control/control.h"
#include "host.h"
#include "input_file.h"
#include "json_text.h"
#include "text.h"

namespace importhost {
namespace {

constexpr char kCommand[] = "info";

// More streams than a file can have channels (the COMM count is 16-bit); stops
// a plug-in that never says the last stream.
constexpr int32_t kMaxStreams = 32768;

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

// One get-info answer: the result and the description fields.
struct Description {
  int32_t stream;
  int32_t result;
  float rate;
  uint32_t channels;
  int64_t frames;
  uint32_t format;

  bool described() const { return Described(result); }
  double duration() const { return static_cast<double>(frames) / static_cast<double>(rate); }
};

Description Describe(InputFile& file, int32_t stream) {
  const int32_t result = file.Describe(stream);
  const FileSession& session = file.session();
  return {stream,           result,          session.sample_rate(), session.channels(),
          session.frames(), session.format()};
}

// soxi's form: "00:01:02.50 = 2756250 samples".
std::string Duration(int64_t frames, float rate) {
  const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
  if (!(rate > 0.0f) || !std::isfinite(seconds)) {
    return "unknown = " + std::to_string(frames) + " samples (the rate is " +
           Number(static_cast<double>(rate)) + ")";
  }
  const auto hundredths = static_cast<int64_t>(std::llround(seconds * 100.0));
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%05.2f",
                static_cast<long long>(hundredths / 360000),
                static_cast<long long>(hundredths / 6000 % 60),
                static_cast<double>(hundredths % 6000) / 100.0);
  return std::string(text) + " = " + std::to_string(frames) + " samples";
}

// What importhost read of the header itself, for both outputs.
std::string ContainerText(const HeaderFields& header) {
  const std::string name = ContainerName(header);
  if (name.empty()) return "not a FORM file";
  if (!header.compression) return name;
  return name + ", compression " + CompressionText(header);
}

std::string SampleSizeText(const HeaderFields& header) {
  if (!header.comm) return "unknown";
  std::string text = std::to_string(header.sample_size) + " bits";
  if (const auto bytes = BytesPerSample(header)) {
    text += ", " + std::to_string(*bytes) + (*bytes == 1 ? " byte" : " bytes") + " per sample";
  }
  return text;
}

std::string FramesText(const Description& d, int64_t present) {
  std::string text = std::to_string(d.frames);
  if (present < d.frames) {
    text += " promised; the file holds only " + std::to_string(present) + " (it is truncated)";
  }
  return text;
}

std::string Text(const Description& d, int64_t present, const InputFile& file,
                 const std::string& indent) {
  std::ostringstream out;
  out << indent << "sample rate: " << Number(static_cast<double>(d.rate)) << " Hz\n"
      << indent << "channels:    " << d.channels << "\n"
      << indent << "frames:      " << FramesText(d, present) << "\n"
      << indent << "duration:    " << Duration(d.frames, d.rate) << "\n"
      << indent << "format:      " << d.format << " (" << FormatName(d.format) << ")";
  if (d.format == kFormatUnsupported) out << ": " << file.UndecodableText();
  out << "\n" << indent << "result:      " << ResultName(d.result) << "\n";
  return out.str();
}

nlohmann::ordered_json HeaderJson(const std::string& path, const HeaderFields& header) {
  nlohmann::ordered_json out;
  out["path"] = path;
  const std::string container = ContainerName(header);
  out["container"] =
      container.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(container);
  out["compression"] = header.compression ? nlohmann::ordered_json(FourCcText(*header.compression))
                                          : nlohmann::ordered_json();
  out["sample_size"] =
      header.comm ? nlohmann::ordered_json(header.sample_size) : nlohmann::ordered_json();
  const auto bytes = BytesPerSample(header);
  out["bytes_per_sample"] = bytes ? nlohmann::ordered_json(*bytes) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json DescriptionJson(const Description& d) {
  nlohmann::ordered_json out;
  out["stream"] = d.stream;
  out["result"] = d.result;
  out["result_name"] = BareResultName(d.result);
  if (!d.described()) return out;
  out["sample_rate"] = JsonNumber(d.rate);
  out["channels"] = d.channels;
  out["frames"] = d.frames;
  out["duration"] = JsonNumber(d.duration());
  out["format"] = d.format;
  out["format_name"] = FormatName(d.format);
  out["decodable"] = d.format != kFormatUnsupported;
  return out;
}

struct InfoOptions {
  bool json = false;
  bool multiple_sequences = false;
  std::vector<std::string> files;
};

// Describes one file; prints its text block (after an empty line when
// `separate`; sets `printed`) or JSON line, and the message of a failure to
// stderr.
int DescribeFile(Plugin& plugin, const InfoOptions& options, const std::string& path, bool separate,
                 bool& printed) {
  InputFile file(plugin, path);
  std::vector<Description> streams;
  bool opened = file.Open(0);
  if (opened || file.failed_stage() == InputFile::Stage::kDescribe) {
    const FileSession& session = file.session();
    streams.push_back({0, session.info_result(), session.sample_rate(), session.channels(),
                       session.frames(), session.format()});
  }
  while (opened && options.multiple_sequences && streams.back().result == kResultMoreStreams &&
         streams.size() < kMaxStreams) {
    streams.push_back(Describe(file, static_cast<int32_t>(streams.size())));
    opened = streams.back().described();
  }
  if (opened && streams.back().result == kResultMoreStreams) {
    return Failure(kCommand, path + ": stopped after " + std::to_string(kMaxStreams) + " streams");
  }
  const int64_t present = opened ? file.CountFramesPresent() : 0;

  if (options.json) {
    nlohmann::ordered_json out = HeaderJson(path, file.header());
    if (!opened) {
      out["stage"] = file.failed_stage() == InputFile::Stage::kDescribe ? "describe" : "open";
      const bool plugin_answered = file.failed_result() != kResultNoError;
      out["result"] =
          plugin_answered ? nlohmann::ordered_json(file.failed_result()) : nlohmann::ordered_json();
      out["result_name"] = plugin_answered
                               ? nlohmann::ordered_json(BareResultName(file.failed_result()))
                               : nlohmann::ordered_json();
      out["error"] = file.message();
    }
    if (options.multiple_sequences) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const Description& d : streams) list.push_back(DescriptionJson(d));
      out["streams"] = list;
    } else if (opened) {
      nlohmann::ordered_json description = DescriptionJson(streams.back());
      description.erase("stream");
      out.update(description);
    }
    if (opened) {
      out["frames_present"] = present;
      out["truncated"] = present < streams.back().frames;
    }
    std::cout << JsonLine(out) << "\n";
  } else if (opened || !streams.empty()) {
    if (separate) std::cout << "\n";
    printed = true;
    std::cout << "file:        " << path << "\n"
              << "container:   " << ContainerText(file.header()) << "\n"
              << "sample size: " << SampleSizeText(file.header()) << "\n";
    if (options.multiple_sequences) {
      for (const Description& d : streams) {
        std::cout << "stream " << d.stream << ":\n";
        if (d.described()) {
          std::cout << Text(d, present, file, "  ");
        } else {
          std::cout << "  result:      " << ResultName(d.result) << "\n";
        }
      }
    } else if (opened) {
      std::cout << Text(streams.back(), present, file, "");
    }
  }
  if (!opened) return Failure(kCommand, file.message());
  return kExitSuccess;
}

int RunInfo(Plugin& plugin, const InfoOptions& options) {
  foundation_control::SetMultipleSequences(options.multiple_sequences);
  int status = kExitSuccess;
  bool printed = false;
  for (const std::string& file : options.files) {
    // Text blocks of several files are set apart by an empty line.
    status = std::max(status, DescribeFile(plugin, options, file, printed, printed));
  }
  return status;
}

CommandRun DefineInfo(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  app.add_flag("--json", options->json,
               "print one JSON object per file, each on one line (JSON Lines)");
  app.add_flag("--multiple-sequences", options->multiple_sequences,
               "switch the host's multiple-sequences feature on: a file of more than two "
               "channels is described as mono streams, one per channel");
  app.add_option("FILE", options->files, "the AIFF or AIFF-C files to describe")
      ->required()
      ->type_name("");
  app.footer(
      "For each FILE: the container and AIFF-C compression and the sample size, as read\n"
      "from its header; the sample rate, channels, frames, duration (hh:mm:ss.ss =\n"
      "samples) and sample format as the plug-in describes them (selectors 39, 37); how\n"
      "many frames it really holds when it is truncated; and the plug-in's result. A\n"
      "file that cannot be read or is refused is reported on stderr, with the system's\n"
      "reason or the plug-in's result, and the next file follows.\n"
      "\n"
      "JSON fields: path, container (\"AIFF\", \"AIFC\" or null), compression (the\n"
      "four-character code or null), sample_size (bits, from COMM), bytes_per_sample\n"
      "(null for a compression the plug-in does not read), result, result_name,\n"
      "sample_rate, channels, frames, duration (s), format, format_name, decodable,\n"
      "frames_present, truncated; with --multiple-sequences the description fields are in\n"
      "`streams`, one entry per stream with its index in `stream`. On failure: stage\n"
      "(\"open\" or \"describe\"), result and result_name (null when the host's own check\n"
      "failed) and error. A rate that is not finite is the string \"NaN\", \"Infinity\" or\n"
      "\"-Infinity\".");
  return [options](Plugin& plugin) { return RunInfo(plugin, *options); };
}

const bool kRegistered = RegisterCommand(
    {kCommand, "describe the audio of each FILE: rate, channels, frames, sample format", true,
     &DefineInfo});

}  // namespace
}  // namespace importhost
