// importhost sample: writes a small AIFF file to try the plug-in on: a few
// seconds of two tones in 16-bit stereo at 44100 Hz, 440 Hz on the left and
// 660 Hz on the right, each at -6 dBFS, faded in and out over 20 ms so that
// it starts and ends without a click. It needs no plug-in call of its own.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "aiff_writer.h"
#include "command.h"
#include "command_output.h"
#include "commands.h"
#include "host.h"
#include "output_file.h"
#include "text.h"

namespace importhost {
namespace {

// Builds the whole test file in memory and only then opens the output for it. DefineSample binds
// the command line to a shared SampleOptions and returns the closure that calls RunSample. That
// turns the length into a frame count, has ToneSamples compute the interleaved values, wraps them
// as AIFF, and passes the bytes through OutputFile, first written and then committed. A failure to
// open, write or commit ends the run before the report line.
constexpr char kCommand[] = "sample";
constexpr double kRate = 44100.0;
constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;
constexpr double kFadeSeconds = 0.020;
constexpr double kMaxSeconds = 3600.0;
constexpr double kPi = 3.14159265358979323846;

// -6 dBFS of 16-bit full scale.
const double kAmplitude = 32767.0 * std::pow(10.0, -6.0 / 20.0);

std::vector<int32_t> ToneSamples(uint32_t frames) {
  const auto fade_frames = static_cast<uint32_t>(kFadeSeconds * kRate);
  std::vector<int32_t> samples;
  samples.reserve(std::size_t{frames} * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    // Time comes from the frame index, not from a running sum, so rounding errors do not build up
    // over a long file.
    const double t = f / kRate;
    double gain = 1.0;
    const uint32_t from_end = frames - 1 - f;
    const uint32_t edge = f < from_end ? f : from_end;
    // A raised cosine over the 882 frames at either end: edge 0 gives a gain of 0, edge 441 gives
    // 0.5, and from 882 on the gain stays 1. In a file under 1765 frames the two fades meet before
    // full gain is reached.
    if (edge < fade_frames) gain = 0.5 - 0.5 * std::cos(kPi * edge / fade_frames);
    for (double hz : {kLeftHz, kRightHz}) {
      samples.push_back(
          static_cast<int32_t>(std::lround(kAmplitude * gain * std::sin(2.0 * kPi * hz * t))));
    }
  }
  return samples;
}

struct SampleOptions {
  std::string output;
  double seconds = 3.0;
  bool force = false;
};

int RunSample(const SampleOptions& options) {
  const std::string& output = options.output;
  const double seconds = options.seconds;
  // The accepted range keeps this inside uint32_t: 0.001 s gives 44 frames and 3600 s gives
  // 158760000.
  const auto frames = static_cast<uint32_t>(std::lround(seconds * kRate));
  const aiffwriter::Bytes file = aiffwriter::AiffBuilder("AIFF")
                                     .Comm(2, frames, 16, kRate)
                                     .Ssnd(aiffwriter::EncodeBigEndian(ToneSamples(frames), 2))
                                     .Build();
  OutputFile out;
  if (const int opened = OpenOutput(
          kCommand, {.path = output, .what = "a binary AIFF file", .force = options.force}, out);
      opened != kExitSuccess) {
    return opened;
  }
  std::string error;
  // Commit runs only once Write has succeeded; whichever fails supplies the error text.
  if (!out.Write(file.data(), file.size(), error) || !out.Commit(error)) {
    return Failure(kCommand, error);
  }
  std::ostream& report = ReportStream(out);
  report << Shown(out.name()) << ": " << frames << " frames (" << seconds
         << " s) of 16-bit stereo at 44100 Hz, 440 Hz left and 660 Hz right at -6 dBFS\n";
  return kExitSuccess;
}

}  // namespace

CommandRun DefineSample(CLI::App& app) {
  auto options = std::make_shared<SampleOptions>();
  app.footer(
      "Writes the project's own sample AIFF file: 16-bit stereo at 44100 Hz, a 440 Hz\n"
      "tone on the left and 660 Hz on the right, each at -6 dBFS, faded in and out over\n"
      "20 ms. Needs no plug-in.");
  app.add_option("OUT", options->output,
                 "the AIFF file to write (replaced only once it is whole), a device or FIFO, "
                 "or - for standard output")
      ->required()
      ->check(ExactName())
      ->type_name("");
  app.add_option("--seconds", options->seconds, "its length in seconds (default 3)")
      ->check(NumberIn(0.001, kMaxSeconds))
      ->type_name("N");
  app.add_flag("--force", options->force,
               "write the file to a terminal too (otherwise refused there)");
  // The app fills the option fields in when it parses, after this function has returned, so the
  // closure shares ownership to keep them alive.
  return [options](Plugin&) { return RunSample(*options); };
}

}  // namespace importhost
