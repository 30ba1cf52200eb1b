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
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "foundation_control/control.h"

#include "aiff_header.h"
#include "command.h"
#include "command_output.h"
#include "commands.h"
#include "host.h"
#include "input_file.h"
#include "output_file.h"
#include "text.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace importhost {
namespace {

constexpr char kCommand[] = "trim";

struct TrimOptions {
  std::string source;
  std::string destination;
  std::optional<uint32_t> start;
  std::optional<uint32_t> frames;
  bool force = false;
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

// The largest file this process may write (RLIMIT_FSIZE), or none.
std::optional<uint64_t> FileSizeLimit() {
#if defined(_WIN32)
  return std::nullopt;
#else
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
#endif
}

// The layout of the copy the trim promises: the FORM header, the source's
// COMM chunk (`comm_size` bytes, padded to even) with the new frame count, a
// new SSND chunk with offset 0 and the frames, a pad byte after odd data.
struct CopyLayout {
  uint32_t comm_size;
  uint32_t frames;
  uint64_t frame_bytes;

  uint64_t comm_end() const { return 12 + 8 + uint64_t{comm_size} + (comm_size & 1u); }
  uint64_t data_bytes() const { return uint64_t{frames} * frame_bytes; }
  uint64_t total() const { return comm_end() + 16 + data_bytes() + (data_bytes() & 1u); }
};

// Why the file at `copy` is not the copy `layout` describes, or "".
std::string CopyProblem(const std::filesystem::path& copy, const CopyLayout& layout) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(copy, error);
  if (error) return "it cannot be read back: " + error.message();
  if (size != layout.total()) {
    return "it holds " + std::to_string(size) + " bytes where " + std::to_string(layout.total()) +
           " were due";
  }
  std::ifstream in(copy, std::ios::binary);
  std::vector<uint8_t> head(static_cast<std::size_t>(layout.comm_end() + 16));
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (in.gcount() != static_cast<std::streamsize>(head.size())) return "it cannot be read back";
  const uint8_t* ssnd = head.data() + layout.comm_end();
  const bool laid_out =
      Big32(head.data()) == FourCc("FORM") && Big32(head.data() + 4) == layout.total() - 8 &&
      Big32(head.data() + 12) == FourCc("COMM") && Big32(head.data() + 16) == layout.comm_size &&
      Big32(ssnd) == FourCc("SSND") && Big32(ssnd + 4) == 8 + layout.data_bytes() &&
      Big32(ssnd + 8) == 0;
  if (!laid_out) return "its chunks are not laid out as a trimmed copy's";
  const uint32_t comm_frames = Big32(head.data() + 22);
  if (comm_frames != layout.frames) {
    return "its COMM chunk gives " + std::to_string(comm_frames) + " frames";
  }
  return "";
}

int RunTrim(Plugin& plugin, const TrimOptions& options) {
  foundation_control::SetMultipleSequences(false);
  InputFile source(plugin, options.source);
  if (!source.Open(0)) return Failure(kCommand, source.message());
  FileSession& session = source.session();
  const int64_t promised = session.frames();
  // A file whose frames the plug-in cannot import cannot be counted that
  // way; the trim itself then checks the range against the data.
  const int64_t counted = source.CountFramesPresent();
  const int64_t present = counted < 0 ? promised : counted;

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

  OutputFile output;
  if (const int opened = OpenOutput(kCommand,
                                    {.path = options.destination,
                                     .inputs = {options.source},
                                     .what = "a binary AIFF file",
                                     .force = options.force},
                                    output);
      opened != kExitSuccess) {
    return opened;
  }
  std::string error;
  const bool replace = output.kind() == OutputFile::Kind::kReplace;
  std::ostream& report = ReportStream(output);
  report << "source:      " << options.source << "\n"
         << "  channels:  " << session.channels() << "\n"
         << "  rate:      " << session.sample_rate() << " Hz\n"
         << "  frames:    " << promised << "\n"
         << "trim:        frames " << start << " + " << frames << " -> " << output.name() << "\n";

  // What the copy must be. The heads come from the source's COMM chunk as
  // the plug-in reads it.
  const CopyLayout layout{source.header().comm_size, frames, source.FrameBytes()};
  const bool layout_known = source.header_agrees() && layout.frame_bytes > 0;
  std::filesystem::path written_by_plugin;
  std::unique_ptr<ScratchFile> scratch;
  if (replace) {
    written_by_plugin = output.HandOver();
    const std::optional<uintmax_t> free = FreeBytes(written_by_plugin);
    if (layout_known && free && *free < layout.data_bytes()) {
      const std::string reason = SystemReason(ENOSPC) + " (the copy needs " +
                                 std::to_string(layout.data_bytes()) + " bytes, " +
                                 std::to_string(*free) + " are free)";
      return Failure(kCommand, CannotWrite(output.name(), reason));
    }
  } else {
    scratch = ScratchFile::Make(".aif", error);
    if (!scratch) return Failure(kCommand, error);
    written_by_plugin = scratch->path();
  }
  const std::optional<uint64_t> size_limit = FileSizeLimit();
  if (layout_known && size_limit && layout.total() > *size_limit) {
    return Failure(kCommand, CannotWrite(output.name(), SystemReason(EFBIG) + " (the copy needs " +
                                                            std::to_string(layout.total()) +
                                                            " bytes; the file size limit is " +
                                                            std::to_string(*size_limit) + ")"));
  }
  // Both paths exactly as the files are named here: the copy the plug-in
  // writes is the file that is then checked and put in place. (The source's
  // name was checked when it was opened; DST's was checked as an option, but
  // the copy goes beside the file that DST's links lead to.)
  const std::optional<std::u16string> source_path = PluginPath(PathFromUtf8(options.source));
  const std::optional<std::u16string> copy_path = PluginPath(written_by_plugin);
  if (!source_path || !copy_path) {
    const std::string copy_name = PathToUtf8(written_by_plugin);
    return Failure(kCommand, CannotWrite(output.name(),
                                         "the copy would be written as '" + Printable(copy_name) +
                                             "', whose name " + NameProblem(copy_name)));
  }
  const int32_t trimmed = TrimFile(plugin, *source_path, *copy_path, start, frames);
  // The source is let go before its copy may take its place.
  session.Release();
  if (trimmed != kResultNoError) {
    std::string reason = "the plug-in could not write the copy";
    const std::optional<uintmax_t> free = FreeBytes(written_by_plugin);
    if (free && *free < 65536) reason = SystemReason(ENOSPC);
    return Refusal(kCommand, CannotWrite(output.name(), reason) + " (trim, selector 44)", trimmed);
  }

  // Success means the copy is right: checked before it replaces anything.
  std::string problem = layout_known ? CopyProblem(written_by_plugin, layout) : "";
  if (problem.empty()) {
    FileSession copy(plugin, *copy_path);
    const int32_t opened = copy.Open();
    const int32_t described = opened == kResultNoError ? copy.GetInfo(0) : opened;
    if (!Described(described)) {
      problem = "the plug-in cannot describe it (" + ResultName(described) + ")";
    } else if (copy.frames() != frames) {
      problem = "the plug-in describes it with " + std::to_string(copy.frames()) + " frames";
    }
  }
  if (!problem.empty()) {
    return Failure(kCommand, CannotWrite(output.name(),
                                         "the plug-in reported success, but the copy is not the "
                                         "trim asked for: " +
                                             problem + "; nothing was replaced"));
  }

  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(written_by_plugin, size_error);
  if (scratch && !scratch->CopyTo(output, error)) return Failure(kCommand, error);
  if (!output.Commit(error)) return Failure(kCommand, error);
  report << "result:      " << ResultName(trimmed) << "\n";
  if (!size_error) report << "copy:        " << bytes << " bytes\n";
  if (!options.frames && counted >= 0 && counted < promised) {
    Warning(kCommand, options.source + " is truncated: it promises " + std::to_string(promised) +
                          " frames but holds " + std::to_string(counted) +
                          "; the copy has those from frame " + std::to_string(start));
    return kExitIncomplete;
  }
  return kExitSuccess;
}

}  // namespace

CommandRun DefineTrim(CLI::App& app) {
  auto options = std::make_shared<TrimOptions>();
  app.add_option("SRC", options->source, "the AIFF or AIFF-C file to copy from")
      ->required()
      ->type_name("");
  app.add_option("DST", options->destination,
                 "the copy: a file (replaced only when the trim succeeds), a device or FIFO "
                 "(written through), or - (or /dev/stdout) for standard output")
      ->required()
      ->check(ExactName())
      ->type_name("");
  app.add_option("--start", options->start, "the first frame to copy (default 0)")
      ->check(WholeNumberIn(0, UINT32_MAX))
      ->type_name("N");
  app.add_option("--frames", options->frames,
                 "how many frames to copy (default: from N to the end of the frames SRC holds)")
      ->check(WholeNumberIn(0, UINT32_MAX))
      ->type_name("M");
  app.add_flag("--force", options->force,
               "write the copy to a terminal too (otherwise refused there)");
  app.footer(
      "The copy holds SRC's COMM chunk with the new frame count and an SSND chunk with\n"
      "the frames copied byte for byte. A range past the frames SRC holds is a usage\n"
      "error (exit status 2), found before DST is touched. Before the copy replaces DST\n"
      "it is read back: its size, chunks and frame count must be those of the trim, and\n"
      "the plug-in must describe it. Without --frames, a truncated SRC gives the frames\n"
      "it holds, with a warning and exit status 3.");
  return [options](Plugin& plugin) { return RunTrim(plugin, *options); };
}

}  // namespace importhost
