// importhost trim: writes a trimmed copy of an AIFF or AIFF-C file, as the
// media host does when it consolidates a clip. The source is checked, opened
// and described first (selectors 39 and 37), the host asks whether the open
// file can be trimmed (43), then hands the plug-in both paths and the frame
// range (44); the copy is written by the plug-in through file objects of its
// own. The open file is closed and disposed of whatever happens (8, 9).
//
// The range is checked against the frames the source really holds before any
// destination exists. The plug-in deletes and creates its destination by
// path, so it gets a path in a private folder that is this user's alone
// (output_file.h, HandOver): beside a regular destination, or, for a device,
// a FIFO or standard output, in TMPDIR, whence importhost copies the copy
// there. The copy is then read back, checked and put in place through one
// descriptor.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "numbers.h"
#include "output_file.h"
#include "text.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace importhost {
namespace {

constexpr char kCommand[] = "trim";
// The name of the copy in its private folder.
constexpr char kCopyName[] = "copy.aif";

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

// Why the file taken back into `output` is not the copy `layout` describes
// of a source whose header is `source`, or "". The plug-in copies the
// source's first 12 bytes as they stand, so the copy begins with the
// source's own ID and form type.
std::string CopyProblem(const OutputFile& output, const CopyLayout& layout,
                        const HeaderFields& source) {
  const uint64_t size = output.taken_size();
  if (size != layout.total()) {
    return "it holds " + std::to_string(size) + " bytes where " + std::to_string(layout.total()) +
           " were due";
  }
  std::vector<uint8_t> head(static_cast<std::size_t>(layout.comm_end() + 16));
  if (!output.ReadTaken(0, head.data(), head.size())) return "it cannot be read back";
  const uint8_t* ssnd = head.data() + layout.comm_end();
  const bool laid_out =
      Big32(head.data()) == source.id && Big32(head.data() + 4) == layout.total() - 8 &&
      Big32(head.data() + 8) == source.form_type && Big32(head.data() + 12) == FourCc("COMM") &&
      Big32(head.data() + 16) == layout.comm_size && Big32(ssnd) == FourCc("SSND") &&
      Big32(ssnd + 4) == 8 + layout.data_bytes() && Big32(ssnd + 8) == 0;
  if (!laid_out) return "its chunks are not laid out as a trimmed copy's";
  const uint32_t comm_frames = Big32(head.data() + 22);
  if (comm_frames != layout.frames) {
    return "its COMM chunk gives " + std::to_string(comm_frames) + " frames";
  }
  return "";
}

// The size of the file at `path` now, or none.
std::optional<uintmax_t> SizeNow(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), error);
  if (error) return std::nullopt;
  return size;
}

// Why the plug-in's trim failed, as far as the host can tell: a result of 31
// or 29, a source that shrank while it was copied, or one that could not be
// opened again (`read_error`) is a failed read of the source; a copy folder
// out of room is a failed write. `cannot_write` words a failed write of the
// copy.
int TrimFailure(const std::string& source, int32_t result, int read_error,
                std::optional<uintmax_t> source_size, const std::filesystem::path& copy_folder,
                const std::function<std::string(const std::string&)>& cannot_write) {
  const std::string what = "(trim, selector 44)";
  // The system's reason, where opening the source again showed one (no
  // descriptors left, say).
  std::string reason = read_error != 0 ? SystemReason(read_error) : "";
  const std::optional<uintmax_t> size_now = SizeNow(source);
  if (result == kResultSourceOpenFailed || result == kResultHeaderReadFailed) {
    if (reason.empty()) {
      reason = result == kResultSourceOpenFailed ? "the plug-in could not open it"
                                                 : "the plug-in could not read its header";
    }
    return Refusal(kCommand, CannotRead(source, reason) + " " + what, result);
  }
  if (source_size && size_now && *size_now < *source_size) {
    return Refusal(
        kCommand,
        CannotRead(source, "it shrank from " + std::to_string(*source_size) + " to " +
                               std::to_string(*size_now) + " bytes while it was copied") +
            " " + what,
        result);
  }
  if (!reason.empty()) return Refusal(kCommand, CannotRead(source, reason) + " " + what, result);
  const std::optional<uintmax_t> free = FreeBytes(copy_folder);
  reason = free && *free < 65536 ? SystemReason(ENOSPC) : "the plug-in could not write the copy";
  return Refusal(kCommand, cannot_write(reason) + " " + what, result);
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
    std::string holds = Shown(options.source) + " holds " + std::to_string(present) + " frames";
    if (present < promised) holds += " (it promises " + std::to_string(promised) + ")";
    return UsageFailure(kCommand, "frames " + std::to_string(start) + " + " +
                                      std::to_string(frames) + " run past the end: " + holds);
  }

  const int32_t trimmable = QueryTrim(plugin, session.context());
  if (trimmable != kResultNoError) {
    return Refusal(kCommand, Shown(options.source) + ": query trim (selector 43)", trimmable);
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
  std::ostream& report = ReportStream(output);
  report << "source:      " << Shown(options.source) << "\n"
         << "  channels:  " << session.channels() << "\n"
         << "  rate:      " << TextNumber(session.sample_rate()) << " Hz\n"
         << "  frames:    " << promised << "\n"
         << "trim:        frames " << start << " + " << frames << " -> " << Shown(output.name())
         << "\n";

  // The plug-in deletes and creates its destination by path: it gets one in
  // a folder that is this user's alone.
  std::string error;
  std::u16string copy_path;
  if (!output.HandOver(kCopyName, copy_path, error)) return Failure(kCommand, error);
  // For an output that is not a regular file, the copy is a scratch file,
  // and that is what a failed write names.
  const auto cannot_write = [&output](const std::string& reason) {
    if (!output.handed_to_scratch()) return CannotWrite(output.name(), reason);
    return "cannot write the scratch copy " + Quoted(output.handed_name()) + " for " +
           Shown(output.name()) + ": " + reason;
  };
  const std::filesystem::path copy_folder = PathFromUtf8(output.handed_name()).parent_path();

  // What the copy must be. The heads come from the source's COMM chunk as
  // the plug-in reads it.
  const CopyLayout layout{source.header().comm_size, frames, source.FrameBytes()};
  const bool layout_known = source.header_agrees() && layout.frame_bytes > 0;
  const std::optional<uintmax_t> free = FreeBytes(copy_folder);
  if (layout_known && free && *free < layout.data_bytes()) {
    return Failure(kCommand, cannot_write(SystemReason(ENOSPC) + " (the copy needs " +
                                          std::to_string(layout.data_bytes()) + " bytes, " +
                                          std::to_string(*free) + " are free)"));
  }
  const std::optional<uint64_t> size_limit = FileSizeLimit();
  if (layout_known && size_limit && layout.total() > *size_limit) {
    return Failure(
        kCommand,
        cannot_write(SystemReason(EFBIG) + " (the copy needs " + std::to_string(layout.total()) +
                     " bytes; the file size limit is " + std::to_string(*size_limit) + ")"));
  }
  // The source's name was checked when it was opened.
  const std::optional<std::u16string> source_path = PluginPath(PathFromUtf8(options.source));
  if (!source_path) return Failure(kCommand, source.message());
  const std::optional<uintmax_t> source_size = SizeNow(options.source);
  const int32_t trimmed = TrimFile(plugin, *source_path, copy_path, start, frames);
  // Whether the source can be opened, as the trim found it, before the open
  // file lets go of its descriptor.
  const int read_error = trimmed != kResultNoError ? ReadError(options.source) : 0;
  // The source is let go before its copy may take its place.
  session.Release();
  if (trimmed != kResultNoError) {
    return TrimFailure(options.source, trimmed, read_error, source_size, copy_folder, cannot_write);
  }

  // Success means the copy is right: checked, through the one descriptor
  // that is known to be the file the plug-in made, before it replaces
  // anything.
  if (!output.TakeBack(error)) return Failure(kCommand, error);
  std::string problem = layout_known ? CopyProblem(output, layout, source.header()) : "";
  if (problem.empty()) {
    FileSession copy(plugin, output.taken_path());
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

  const uint64_t bytes = output.taken_size();
  if (!output.Commit(error)) return Failure(kCommand, error);
  report << "result:      " << ResultName(trimmed) << "\n";
  report << "copy:        " << bytes << " bytes\n";
  if (!options.frames && counted >= 0 && counted < promised) {
    Warning(kCommand, Shown(options.source) + " is truncated: it promises " +
                          std::to_string(promised) + " frames but holds " +
                          std::to_string(counted) + "; the copy has those from frame " +
                          std::to_string(start));
    return kExitIncomplete;
  }
  return kExitSuccess;
}

}  // namespace

CommandRun DefineTrim(CLI::App& app) {
  auto options = std::make_shared<TrimOptions>();
  app.add_option("SRC", options->source, "the AIFF or AIFF-C file to copy from")
      ->required()
      ->check(InputName())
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
