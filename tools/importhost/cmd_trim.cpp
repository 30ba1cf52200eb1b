// importhost trim: writes a trimmed copy of an AIFF or AIFF-C file, as the
// media host does when it consolidates a clip. The source is checked, opened
// and described first (selectors 39 and 37), the host asks whether the open
// file can be trimmed (43), then hands the plug-in both paths and the frame
// range (44); the copy is written by the plug-in through file objects of its
// own. The open file is closed and disposed of whatever happens (8, 9).
//
// The range is checked against the frames the source really holds before any
// destination exists. The plug-in writes only regular files of its own
// making: the temporary file beside a regular destination (see
// output_file.h), or, for a device, a FIFO or standard output, a scratch file
// that importhost then copies there.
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
#include "input_file.h"
#include "output_file.h"
#include "text.h"

namespace importhost {
namespace {

constexpr char kCommand[] = "trim";

struct TrimOptions {
  std::string source;
  std::string destination;
  std::optional<uint32_t> start;
  std::optional<uint32_t> frames;
};

// Bytes free beside `path`, or none when the system does not say.
std::optional<uintmax_t> FreeBytes(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error) return std::nullopt;
  return space.available;
}

int RunTrim(Plugin& plugin, const TrimOptions& options) {
  InputFile source(plugin, options.source);
  if (!source.Open(0)) return Failure(kCommand, source.message());
  FileSession& session = source.session();
  const int64_t promised = session.frames();
  const int64_t present = source.CountFramesPresent();

  const uint32_t start = options.start.value_or(0);
  const uint32_t frames =
      options.frames.value_or(present > start ? static_cast<uint32_t>(present - start) : 0);
  if (uint64_t{start} + frames > static_cast<uint64_t>(present)) {
    std::string holds = options.source + " holds " + std::to_string(present) + " frames";
    if (present < promised) holds += " (it promises " + std::to_string(promised) + ")";
    return UsageFailure(kCommand, "frames " + std::to_string(start) + " + " +
                                      std::to_string(frames) + " run past the end: " + holds);
  }

  const int32_t trimmable = QueryTrim(plugin, session.context());
  if (trimmable != kResultNoError) {
    return Refusal(kCommand, options.source + ": query trim (selector 43)", trimmable);
  }

  if (SameFile(options.source, options.destination)) {
    return UsageFailure(kCommand, "DST '" + options.destination + "' is SRC itself");
  }
  OutputFile output;
  std::string error;
  if (!output.Open(options.destination, error)) return Failure(kCommand, error);
  const bool replace = output.kind() == OutputFile::Kind::kReplace;
  std::ostream& report = output.kind() == OutputFile::Kind::kStandardOutput ? std::cerr : std::cout;
  report << "source:      " << options.source << "\n"
         << "  channels:  " << session.channels() << "\n"
         << "  rate:      " << session.sample_rate() << " Hz\n"
         << "  frames:    " << promised << "\n"
         << "trim:        frames " << start << " + " << frames << " -> " << output.name() << "\n";

  // The sample bytes alone; the heads add a few dozen.
  const std::optional<uint32_t> bytes_per_sample = BytesPerSample(source.header());
  const uint64_t sample_bytes =
      uint64_t{frames} * session.channels() * bytes_per_sample.value_or(0);
  std::filesystem::path written_by_plugin;
  std::unique_ptr<ScratchFile> scratch;
  if (replace) {
    written_by_plugin = output.HandOver();
    const std::optional<uintmax_t> free = FreeBytes(written_by_plugin);
    if (free && *free < sample_bytes) {
      const std::string reason = std::make_error_code(std::errc::no_space_on_device).message() +
                                 " (the copy needs " + std::to_string(sample_bytes) + " bytes, " +
                                 std::to_string(*free) + " are free)";
      return Failure(kCommand, CannotWrite(output.name(), reason));
    }
  } else {
    scratch = std::make_unique<ScratchFile>(".aif");
    written_by_plugin = scratch->path();
  }
  const int32_t trimmed = TrimFile(plugin, ToUtf16(options.source),
                                   ToUtf16(PathToUtf8(written_by_plugin)), start, frames);
  // The source is let go before its copy may take its place.
  session.Release();
  if (trimmed != kResultNoError) {
    std::string reason = "the plug-in could not write the copy";
    const std::optional<uintmax_t> free = FreeBytes(written_by_plugin);
    if (free && *free < 65536) {
      reason = std::make_error_code(std::errc::no_space_on_device).message();
    }
    return Refusal(kCommand, CannotWrite(output.name(), reason) + " (trim, selector 44)", trimmed);
  }

  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(written_by_plugin, size_error);
  if (scratch && !scratch->CopyTo(output, error)) return Failure(kCommand, error);
  if (!output.Commit(error)) return Failure(kCommand, error);
  report << "result:      " << ResultName(trimmed) << "\n";
  if (!size_error) report << "copy:        " << bytes << " bytes\n";
  return kExitSuccess;
}

CommandRun DefineTrim(CLI::App& app) {
  auto options = std::make_shared<TrimOptions>();
  app.add_option("SRC", options->source, "the AIFF or AIFF-C file to copy from")
      ->required()
      ->type_name("");
  app.add_option("DST", options->destination,
                 "the copy: a file (replaced only when the trim succeeds), a device or FIFO "
                 "(written through), or - for standard output")
      ->required()
      ->type_name("");
  app.add_option("--start", options->start, "the first frame to copy (default 0)")->type_name("N");
  app.add_option("--frames", options->frames,
                 "how many frames to copy (default: from N to the end of the frames SRC holds)")
      ->type_name("M");
  app.footer(
      "The copy holds SRC's COMM chunk with the new frame count and an SSND chunk with\n"
      "the frames copied byte for byte. A range past the frames SRC holds is a usage\n"
      "error (exit status 2), found before DST is touched.");
  return [options](Plugin& plugin) { return RunTrim(plugin, *options); };
}

const bool kRegistered = RegisterCommand(
    {kCommand, "write frames [N, N+M) of SRC to DST (default: all)", true, &DefineTrim});

}  // namespace
}  // namespace importhost
