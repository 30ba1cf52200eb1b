// importhost waveform: a PNG picture of a file's audio as the plug-in
// delivers it, one lane per channel (waveform.h), over the whole file or a
// range of frames. The frames are read once, in 4096-frame requests
// (audio_pass.h), and the picture is made from a few numbers per pixel
// column, so a long file costs no more memory than a short one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio_pass.h"
#include "command.h"
#include "command_output.h"
#include "commands.h"
#include "host.h"
#include "level_stats.h"
#include "numbers.h"
#include "output_file.h"
#include "text.h"
#include "waveform.h"

namespace importhost {
namespace {

constexpr char kCommand[] = "waveform";
constexpr int kDefaultWidth = 800;
// The same limit bounds --width, --height and, in RunWaveform, the channel count before it becomes
// an int.
constexpr int kMaxSize = 8192;
// Up to 8 channels get this full height, since 800 / 8 = 100; from 9 on, the lanes share
// kDefaultLanesHeight and shrink.
constexpr int kDefaultLane = 100;
// Lanes of the default height share at most this many rows.
constexpr int kDefaultLanesHeight = 800;

// An unset height or frames stays distinct from a number given by the user: RunWaveform then works
// the value out from the channel count or from what follows the start frame.
struct WaveformOptions {
  std::string input;
  std::string output;
  int width = kDefaultWidth;
  std::optional<int> height;
  int64_t start = 0;
  std::optional<int64_t> frames;
  bool force = false;
};

// hh:mm:ss.sss of a frame position.
std::string Clock(int64_t frame, float rate) {
  // Seconds may give no answer for a rate, and the caption then shows "?" in place of a time.
  const std::optional<double> known = Seconds(frame, rate);
  if (!known) return "?";
  const double seconds = *known;
  // Hours and minutes come from the truncated seconds, and only the last field keeps the fraction.
  // For 3725.5 s, whole is 3725: 1 hour, 62 % 60 = 2 minutes, and 3725.5 - 3720 = 5.5, so the text
  // is 01:02:05.500.
  const auto whole = static_cast<int64_t>(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%06.3f", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole / 60 % 60),
                seconds - static_cast<double>(whole - whole % 60));
  return text;
}

// The first time is the length of the whole file, not of the range drawn. The range is half-open:
// start 100 with count 50 reads "frames 100-150", and frame 150 is not in the picture.
std::string Caption(const std::string& input, const AudioShape& shape, int64_t start,
                    int64_t count) {
  std::string caption = PathToUtf8(PathFromUtf8(input).filename()) + "   " +
                        TextNumber(shape.rate) + " Hz   " + std::to_string(shape.channels) +
                        (shape.channels == 1 ? " channel   " : " channels   ") +
                        Clock(shape.frames, shape.rate) + "   frames " + std::to_string(start) +
                        "-" + std::to_string(start + count) + " (" + Clock(start, shape.rate) +
                        " to " + Clock(start + count, shape.rate) + ")";
  return caption;
}

// Works from cheap checks to costly work: range, then picture size, then output, and only then the
// read of the samples. Each early return hands back the exit status of the step that failed, so
// nothing is committed unless the whole picture could be made.
int RunWaveform(const Plugin& plugin, const WaveformOptions& options) {
  AudioPass pass(plugin, kCommand, options.input);
  if (const int opened = pass.Open(); opened != kExitSuccess) return opened;
  const AudioShape& shape = pass.shape();
  // A start equal to the frame count passes here. Without --frames it leaves a count of 0; with
  // --frames, which is at least 1, the next check refuses it.
  if (options.start > shape.frames) {
    return UsageFailure(kCommand, "--start " + std::to_string(options.start) +
                                      " lies past the end of " + Shown(options.input) + " (" +
                                      std::to_string(shape.frames) + " frames)");
  }
  const int64_t count = options.frames.value_or(shape.frames - options.start);
  // The check above keeps this difference from being negative. With 1000 frames and start 900, 100
  // remain, so --frames 200 is refused instead of being cut short.
  if (count > shape.frames - options.start) {
    return UsageFailure(kCommand, "frames " + std::to_string(options.start) + " to " +
                                      std::to_string(options.start + count) +
                                      " reach past the end of " + Shown(options.input) + " (" +
                                      std::to_string(shape.frames) + " frames)");
  }

  // Capping the count first keeps the cast and the height arithmetic below within an int. A capped
  // count differs from shape.channels, which is how the size check further down notices it.
  const auto channels = static_cast<int>(std::min<uint32_t>(shape.channels, kMaxSize));
  int height = options.height.value_or(0);
  if (!options.height) {
    // Two channels would get 800 / 2 = 400 rows each, cut to 100, so the picture is the caption
    // plus 200 rows. Sixteen channels get 50 each, unless the minimum lane height is larger; that
    // minimum can push the total past 800.
    const int lane =
        std::clamp(kDefaultLanesHeight / channels, WaveformLayout::kMinLaneHeight, kDefaultLane);
    height = WaveformLayout::kCaptionHeight + lane * channels;
  }
  const WaveformLayout layout{options.width, height, channels};
  // Refuses three cases: a channel count that was capped above, a default height that grew past
  // the limit, and a --height that leaves the lanes too thin. The option check on --height cannot
  // find the last one, as it runs before the channel count is known.
  if (static_cast<uint32_t>(channels) != shape.channels || height > kMaxSize ||
      layout.lane_height() < WaveformLayout::kMinLaneHeight) {
    // The message uses the file's real channel count, not the capped one, and multiplies in 64
    // bits because that count may be any 32-bit value.
    return UsageFailure(
        kCommand,
        std::to_string(shape.channels) + " channels need a height of at least " +
            std::to_string(WaveformLayout::kCaptionHeight +
                           WaveformLayout::kMinLaneHeight * static_cast<int64_t>(shape.channels)) +
            " (at most " + std::to_string(kMaxSize) + ")");
  }

  // The output is checked before anything is read: a folder, a missing
  // folder or a file that may not be written fails here.
  OutputFile output;
  if (const int opened = OpenOutput(kCommand,
                                    {.path = options.output,
                                     .inputs = {options.input},
                                     .what = "a PNG picture",
                                     .force = options.force},
                                    output);
      opened != kExitSuccess) {
    return opened;
  }

  // The accumulator is sized for the range, not the file, so the positions given to Add must count
  // from the start of the range.
  WaveformColumns columns(shape.channels, count, options.width,
                          PositiveFullScale(static_cast<int32_t>(shape.format)));
  const int read = pass.Read(
      options.start, count,
      [&](int64_t first, uint32_t frames, const float* const* samples) {
        for (uint32_t c = 0; c < shape.channels; ++c) {
          // Blocks arrive with positions in the file. With --start 1000, a block whose first frame
          // is 5096 is added at 4096. Samples come as one array per channel, so each channel is
          // added on its own.
          columns.Add(c, first - options.start, samples[c], frames);
        }
      },
      "reading");
  if (read != kExitSuccess) return read;

  const std::vector<uint8_t> png = EncodePng(
      RenderWaveform(columns, layout, Caption(options.input, shape, options.start, count)));
  // An empty result is the encoder's only sign of failure here, so it must be caught before
  // anything is written.
  if (png.empty()) return Failure(kCommand, "cannot encode the picture");
  std::string error;
  // Commit runs only if Write succeeded, and error holds the reason from whichever of the two
  // failed.
  if (!output.Write(png.data(), png.size(), error) || !output.Commit(error)) {
    return Failure(kCommand, error);
  }
  std::ostream& report = ReportStream(output);
  report << Shown(output.name()) << ": " << options.width << "x" << height << " PNG of frames "
         << options.start << " to " << options.start + count << " of " << Shown(options.input)
         << "\n";
  // The picture is already committed at this point, so a status other than success from Finish
  // does not take it back.
  return pass.Finish("the picture shows those");
}

}  // namespace

// The options are bound by reference and filled when the command line is parsed, after this
// function has returned. The returned function holds the shared pointer that keeps them alive, so
// the caller must keep it until parsing and the run are over.
CommandRun DefineWaveform(CLI::App& app) {
  auto options = std::make_shared<WaveformOptions>();
  app.footer(
      "Reads frames [N, N+M) of FILE once through the plug-in (selector 25) and draws\n"
      "them: one lane per channel under a caption (file name, rate, channels, duration,\n"
      "range). Each pixel column shows the smallest to the largest sample of its frames,\n"
      "with their RMS level lighter inside; a dark line marks zero and light ones full\n"
      "scale. Red beyond a full-scale line marks a column with samples at or beyond full\n"
      "scale (or NaN or infinite ones). Float samples above full scale reach into the\n"
      "margin beyond the line.");
  app.add_option("FILE", options->input, "the AIFF or AIFF-C file to draw")
      ->required()
      ->check(InputName())
      ->type_name("");
  app.add_option("-o,--output", options->output,
                 "the PNG file to write (replaced only when the picture is complete), a device "
                 "or FIFO (written through), or - for standard output")
      ->required()
      ->check(ExactName())
      ->type_name("OUT.png");
  app.add_option("--width", options->width, "picture width in pixels (default 800)")
      ->check(WholeNumberIn(16, kMaxSize))
      ->type_name("W");
  // The lower bound has room for the caption and a single lane of minimum height; files with more
  // channels are checked again in RunWaveform.
  app.add_option("--height", options->height,
                 "picture height in pixels (default: 16 for the caption and 100 per channel, "
                 "the channels sharing at most 800)")
      ->check(
          WholeNumberIn(WaveformLayout::kCaptionHeight + WaveformLayout::kMinLaneHeight, kMaxSize))
      ->type_name("H");
  // The file's length is not known during parsing, so only the sign and the 64-bit range are
  // checked here; RunWaveform compares the value with the frames.
  app.add_option("--start", options->start, "the first frame to draw (default 0)")
      ->check(WholeNumberIn(0, INT64_MAX))
      ->type_name("N");
  app.add_option("--frames", options->frames, "how many frames to draw (default: to the end)")
      ->check(WholeNumberIn(1, INT64_MAX))
      ->type_name("M");
  app.add_flag("--force", options->force,
               "write the picture to a terminal too (otherwise refused there)");
  return [options](Plugin& plugin) { return RunWaveform(plugin, *options); };
}

}  // namespace importhost
