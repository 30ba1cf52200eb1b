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
#include "file_description.h"
#include "foundation_control/control.h"
#include "host.h"
#include "input_file.h"
#include "json_text.h"
#include "numbers.h"
#include "text.h"

namespace importhost {
namespace {

constexpr char kCommand[] = "info";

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

std::string FramesText(const StreamDescription& d, int64_t present, const InputFile& file) {
  std::string text = std::to_string(d.frames);
  if (present < 0) return text + " (" + file.FrameTooLargeText() + ")";
  if (present < d.frames) {
    text += " promised; the file holds only " + std::to_string(present) + " (it is truncated)";
  }
  return text;
}

std::string Text(const StreamDescription& d, int64_t present, const InputFile& file,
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

struct InfoOptions {
  bool json = false;
  bool multiple_sequences = false;
  std::vector<std::string> files;
};

// Describes one file; prints its text block (after an empty line when
// `separate`; sets `printed`) or JSON line, and the message of a failure to
// stderr.
int DescribeOne(Plugin& plugin, const InfoOptions& options, const std::string& path, bool separate,
                bool& printed) {
  InputFile file(plugin, path);
  const FileDescription description = DescribeFile(file, options.multiple_sequences);
  if (description.endless_streams) {
    return Failure(kCommand,
                   Shown(path) + ": stopped after " + std::to_string(kMaxStreams) + " streams");
  }
  const bool opened = description.opened;
  const std::vector<StreamDescription>& streams = description.streams;
  const int64_t present = description.present;
  const HeaderFacts& facts = description.facts;

  if (options.json) {
    std::cout << JsonLine(DescriptionJson(path, file, description, options.multiple_sequences))
              << "\n";
  } else if (opened || !streams.empty()) {
    if (separate) std::cout << "\n";
    printed = true;
    std::cout << "file:        " << Shown(path) << "\n"
              << "container:   " << ContainerText(facts, description.described()) << "\n"
              << "sample size: " << SampleSizeText(facts) << "\n";
    if (options.multiple_sequences) {
      for (const StreamDescription& d : streams) {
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
    status = std::max(status, DescribeOne(plugin, options, file, printed, printed));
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
