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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "aiff_header.h"
#include "command.h"
#include "commands.h"
#include "foundation_control/control.h"
#include "host.h"
#include "input_file.h"
#include "json_text.h"
#include "numbers.h"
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

// One get-info answer: the result and the description fields.
struct Description {
  int32_t stream;
  int32_t result;
  float rate;
  uint32_t channels;
  int64_t frames;
  uint32_t format;

  bool described() const { return Described(result); }
};

Description Describe(InputFile& file, int32_t stream) {
  const int32_t result = file.Describe(stream);
  const FileSession& session = file.session();
  return {stream,           result,          session.sample_rate(), session.channels(),
          session.frames(), session.format()};
}

// soxi's form: "00:01:02.50 = 2756250 samples".
std::string Duration(int64_t frames, float rate) {
  const std::optional<double> seconds = Seconds(frames, rate);
  if (!seconds) {
    return "unknown = " + std::to_string(frames) + " samples (the rate is " +
           TextNumber(static_cast<double>(rate)) + ")";
  }
  const auto hundredths = static_cast<int64_t>(std::llround(*seconds * 100.0));
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%05.2f",
                static_cast<long long>(hundredths / 360000),
                static_cast<long long>(hundredths / 6000 % 60),
                static_cast<double>(hundredths % 6000) / 100.0);
  return std::string(text) + " = " + std::to_string(frames) + " samples";
}

// The container, compression and sample size of a file, one answer for both
// outputs. For a file the plug-in describes they come from importhost's
// reading of the header only where that reading agrees with the plug-in's
// description, and otherwise only from what the described format says; for
// a file it refuses, the reading explains the refusal.
struct HeaderFacts {
  std::optional<std::string> container;  // "AIFF", "AIFC", another form type
  std::optional<uint32_t> compression;
  std::string compression_text;  // "'sowt' (little-endian PCM)"
  std::optional<int> sample_size;
  std::optional<uint32_t> bytes_per_sample;
};

HeaderFacts Facts(const InputFile& file, bool described, uint32_t format) {
  const HeaderFields& header = file.header();
  HeaderFacts facts;
  if (described && !Agrees(header, format)) {
    if (const uint32_t width = FormatBytesPerSample(format); width != 0) {
      facts.bytes_per_sample = width;
    }
    return facts;
  }
  // The plug-in reads the form type whatever bytes 0..3 hold; a file it
  // refuses is called a FORM file only when it begins like one.
  const std::string container = ContainerName(header);
  if (!container.empty() && (described || header.form)) facts.container = container;
  facts.compression = header.compression;
  if (header.compression) facts.compression_text = CompressionText(header);
  if (header.comm) facts.sample_size = header.sample_size;
  facts.bytes_per_sample = BytesPerSample(header);
  return facts;
}

std::string ContainerText(const HeaderFacts& facts, bool described) {
  if (!facts.container) {
    return described ? "unknown (the header does not read as the plug-in describes it)"
                     : "not a FORM file";
  }
  if (!facts.compression) return *facts.container;
  return *facts.container + ", compression " + facts.compression_text;
}

std::string SampleSizeText(const HeaderFacts& facts) {
  std::string text = facts.sample_size ? std::to_string(*facts.sample_size) + " bits" : "unknown";
  if (facts.bytes_per_sample) {
    const uint32_t bytes = *facts.bytes_per_sample;
    text += ", " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " per sample";
  }
  return text;
}

std::string FramesText(const Description& d, int64_t present, const InputFile& file) {
  std::string text = std::to_string(d.frames);
  if (present < 0) return text + " (" + file.FrameTooLargeText() + ")";
  if (present < d.frames) {
    text += " promised; the file holds only " + std::to_string(present) + " (it is truncated)";
  }
  return text;
}

std::string Text(const Description& d, int64_t present, const InputFile& file,
                 const std::string& indent) {
  std::ostringstream out;
  out << indent << "sample rate: " << TextNumber(static_cast<double>(d.rate)) << " Hz\n"
      << indent << "channels:    " << d.channels << "\n"
      << indent << "frames:      " << FramesText(d, present, file) << "\n"
      << indent << "duration:    " << Duration(d.frames, d.rate) << "\n"
      << indent << "format:      " << d.format << " (" << FormatName(d.format) << ")";
  if (d.format == kFormatUnsupported) out << ": " << file.UndecodableText();
  out << "\n" << indent << "result:      " << ResultName(d.result) << "\n";
  return out.str();
}

nlohmann::ordered_json HeaderJson(const std::string& path, const HeaderFacts& facts) {
  const auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json out;
  out["path"] = path;
  out["container"] = or_null(facts.container);
  out["compression"] = facts.compression ? nlohmann::ordered_json(FourCcText(*facts.compression))
                                         : nlohmann::ordered_json();
  out["sample_size"] = or_null(facts.sample_size);
  out["bytes_per_sample"] = or_null(facts.bytes_per_sample);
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
  const std::optional<double> seconds = Seconds(d.frames, d.rate);
  out["duration"] = seconds ? JsonNumber(*seconds) : nlohmann::ordered_json();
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
    return Failure(kCommand,
                   Shown(path) + ": stopped after " + std::to_string(kMaxStreams) + " streams");
  }
  const int64_t present = opened ? file.CountFramesPresent() : 0;
  const bool described = !streams.empty() && streams.front().described();
  const HeaderFacts facts = Facts(file, described, described ? streams.front().format : 0);

  if (options.json) {
    nlohmann::ordered_json out = HeaderJson(path, facts);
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
      // No frame can be imported from a file whose frames are larger than
      // the plug-in's block: what it holds is not known that way.
      out["frames_present"] =
          present < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(present);
      out["truncated"] = present >= 0 && present < streams.back().frames;
      if (present < 0) {
        if (options.multiple_sequences) {
          for (auto& stream : out["streams"]) {
            if (stream.contains("decodable")) stream["decodable"] = false;
          }
        } else {
          out["decodable"] = false;
        }
      }
    }
    std::cout << JsonLine(out) << "\n";
  } else if (opened || !streams.empty()) {
    if (separate) std::cout << "\n";
    printed = true;
    std::cout << "file:        " << Shown(path) << "\n"
              << "container:   " << ContainerText(facts, described) << "\n"
              << "sample size: " << SampleSizeText(facts) << "\n";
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

}  // namespace

CommandRun DefineInfo(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  app.add_flag("--json", options->json,
               "print one JSON object per file, each on one line (JSON Lines)");
  app.add_flag("--multiple-sequences", options->multiple_sequences,
               "switch the host's multiple-sequences feature on: a file of more than two "
               "channels is described as mono streams, one per channel");
  app.add_option("FILE", options->files, "the AIFF or AIFF-C files to describe")
      ->required()
      ->check(InputName())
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
      "\"-Infinity\"; the duration of a rate that is not a finite positive number is\n"
      "null (\"unknown\" in the text).");
  return [options](Plugin& plugin) { return RunInfo(plugin, *options); };
}

}  // namespace importhost
