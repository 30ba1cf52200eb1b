// importhost convert: imports the whole audio of a file through the plug-in,
// as the media host does when it plays or renders a clip, and writes it as a
// 32-bit float WAV file (or as raw floats). The file is checked, opened and
// described (selectors 39 and 37), imported in requests of a fixed number of
// frames, by position (25) or sequentially (30), then closed and disposed of
// (8, 9).
//
// The output is chosen and checked before anything is decoded (see
// output_file.h): devices, FIFOs and standard output are written through,
// regular files are replaced only once every frame is in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "numbers.h"
#include "output_file.h"
#include "text.h"

namespace importhost {
namespace {

constexpr char kCommand[] = "convert";
constexpr uint32_t kMaxRequest = uint32_t{1} << 24;

struct ConvertOptions {
  std::string input;
  std::string output;
  uint32_t request = 0;  // the pass's default
  bool sequential = false;
  std::string format = "wav";
  bool multiple_sequences = false;
  std::optional<int32_t> stream;
  bool allow_silence = false;
  bool force = false;
};

void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutId(std::vector<uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 00000003-0000-0010-8000-00AA00389B71, as
// stored: the first three fields little-endian, the last eight bytes as they
// are.
constexpr uint8_t kFloatSubformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The RIFF header up to the first sample: RIFF/WAVE, fmt, fact and the data
// chunk's head. One or two channels use WAVE_FORMAT_IEEE_FLOAT; more use
// WAVE_FORMAT_EXTENSIBLE with the float subformat and no speaker positions
// (AIFF's channel order for more than two channels is not WAV's, so none is
// claimed).
std::vector<uint8_t> WavHeader(uint16_t channels, uint32_t rate, uint32_t frames,
                               uint32_t data_bytes) {
  const bool extensible = channels > 2;
  const uint32_t fmt_bytes = extensible ? 40 : 18;
  const uint32_t block_align = uint32_t{channels} * 4;
  std::vector<uint8_t> out;
  out.reserve(80);
  PutId(out, "RIFF");
  PutLittle(out, 4 + (8 + fmt_bytes) + (8 + 4) + (8 + uint64_t{data_bytes}), 4);
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  PutLittle(out, fmt_bytes, 4);
  PutLittle(out, extensible ? kWaveFormatExtensible : kWaveFormatIeeeFloat, 2);
  PutLittle(out, channels, 2);
  PutLittle(out, rate, 4);
  PutLittle(out, uint64_t{rate} * block_align, 4);
  PutLittle(out, block_align, 2);
  PutLittle(out, 32, 2);  // bits per sample
  if (extensible) {
    PutLittle(out, 22, 2);  // extension size
    PutLittle(out, 32, 2);  // valid bits per sample
    PutLittle(out, 0, 4);   // channel mask: no speaker positions
    for (uint8_t byte : kFloatSubformat) out.push_back(byte);
  } else {
    PutLittle(out, 0, 2);  // extension size
  }
  PutId(out, "fact");
  PutLittle(out, 4, 4);
  PutLittle(out, frames, 4);  // sample frames per channel
  PutId(out, "data");
  PutLittle(out, data_bytes, 4);
  return out;
}

int Fail(const std::string& message) { return Failure(kCommand, message); }

// Appends `count` frames of the channels as interleaved little-endian floats.
void Interleave(const float* const* channels, uint32_t channel_count, uint32_t count,
                std::vector<uint8_t>& bytes) {
  bytes.clear();
  for (uint32_t j = 0; j < count; ++j) {
    for (uint32_t c = 0; c < channel_count; ++c) PutLittle(bytes, FloatBits(channels[c][j]), 4);
  }
}

// Why a WAV header cannot describe this audio, or "".
std::string WavProblem(uint32_t channels, float rate, uint64_t data_bytes, uint32_t& wav_rate) {
  const uint64_t block_align = uint64_t{channels} * 4;
  if (block_align > 0xFFFF) {
    return "a WAV header cannot hold " + std::to_string(channels) +
           " channels of 32-bit floats: their block align of " + std::to_string(block_align) +
           " bytes does not fit its 16 bits (at most 16383 channels); use --format f32";
  }
  if (data_bytes > 0xFFFFFFFFull - 80) return "it is too long for a WAV file; use --format f32";
  if (!(rate >= 1.0f && rate < 4294967296.0f)) {
    return "the sample rate " + TextNumber(rate) + " does not fit a WAV header; use --format f32";
  }
  wav_rate = static_cast<uint32_t>(std::lround(static_cast<double>(rate)));
  if (uint64_t{wav_rate} * block_align > 0xFFFFFFFFull) {
    return "a WAV header cannot hold the byte rate of " + std::to_string(channels) +
           " channels at " + std::to_string(wav_rate) + " Hz (" +
           std::to_string(uint64_t{wav_rate} * block_align) +
           " bytes per second does not fit its 32 bits); use --format f32";
  }
  return "";
}

int RunConvert(Plugin& plugin, const ConvertOptions& options) {
  PassOptions pass_options;
  pass_options.request = options.request;
  pass_options.sequential = options.sequential;
  pass_options.allow_silence = options.allow_silence;
  if (options.multiple_sequences) pass_options.stream = options.stream.value_or(0);
  AudioPass pass(plugin, kCommand, options.input, pass_options);
  if (const int opened = pass.Open(); opened != kExitSuccess) return opened;
  const AudioShape& shape = pass.shape();
  const uint32_t channels = shape.channels;
  const float rate = shape.rate;
  if (channels > 65535) return Fail("cannot write " + std::to_string(channels) + " channels");

  // A truncated file gives the frames it holds.
  const int64_t frames = pass.frames_present();
  const uint64_t data_bytes = static_cast<uint64_t>(frames) * channels * 4;
  uint32_t wav_rate = 0;
  const bool wav = options.format == "wav";
  if (wav) {
    const std::string problem = WavProblem(channels, rate, data_bytes, wav_rate);
    if (!problem.empty()) return Fail(Shown(options.input) + ": " + problem);
    if (static_cast<float>(wav_rate) != rate) {
      Warning(kCommand, "the sample rate " + TextNumber(rate) + " is written as " +
                            std::to_string(wav_rate) + " Hz");
    }
  }

  OutputFile output;
  if (const int opened = OpenOutput(kCommand,
                                    {.path = options.output,
                                     .inputs = {options.input},
                                     .what = "binary audio",
                                     .force = options.force},
                                    output);
      opened != kExitSuccess) {
    return opened;
  }
  std::string error;
  if (wav) {
    const std::vector<uint8_t> header =
        WavHeader(static_cast<uint16_t>(channels), wav_rate, static_cast<uint32_t>(frames),
                  static_cast<uint32_t>(data_bytes));
    if (!output.Write(header.data(), header.size(), error)) return Fail(error);
  }

  std::vector<uint8_t> bytes;
  bool written = true;
  const int read = pass.Read(
      0, shape.frames,
      [&](int64_t, uint32_t count, const float* const* samples) {
        if (!written) return;
        Interleave(samples, channels, count, bytes);
        written = output.Write(bytes.data(), bytes.size(), error);
      },
      "converting");
  if (read != kExitSuccess) return read;
  if (!written) return Fail(error);
  if (!output.Commit(error)) return Fail(error);

  std::ostream& report = ReportStream(output);
  report << Shown(output.name()) << ": " << frames << " frames";
  if (const std::optional<double> seconds = Seconds(frames, rate)) {
    char text[32];
    std::snprintf(text, sizeof text, " (%.3f s)", *seconds);
    report << text;
  }
  report << ", " << channels << (channels == 1 ? " channel" : " channels");
  if (shape.one_stream) report << " (stream " << options.stream.value_or(0) << ")";
  report << ", " << TextNumber(rate) << " Hz, "
         << (wav ? "32-bit float WAV" : "raw 32-bit little-endian float") << "\n";
  return pass.Finish("the output has those");
}

}  // namespace

CommandRun DefineConvert(CLI::App& app) {
  auto options = std::make_shared<ConvertOptions>();
  app.add_option("FILE", options->input, "the AIFF or AIFF-C file to import")
      ->required()
      ->check(InputName())
      ->type_name("");
  app.add_option("-o,--output", options->output,
                 "where to write: a file (replaced only when the conversion succeeds), a "
                 "device or FIFO (written through, e.g. /dev/null to decode only), or - (or "
                 "/dev/stdout) for standard output")
      ->required()
      ->check(ExactName())
      ->type_name("OUT");
  app.add_option("--format", options->format,
                 "wav: 32-bit float WAV (default); f32: raw 32-bit little-endian floats, "
                 "channels interleaved, no header")
      ->check(CLI::IsMember({"wav", "f32"}))
      ->type_name("FORMAT");
  app.add_option("--request", options->request,
                 "frames per import request (default " + std::to_string(kPassRequest) + ")")
      ->check(WholeNumberIn(1, kMaxRequest))
      ->type_name("N");
  app.add_flag("--sequential", options->sequential,
               "import with sequential requests (selector 30, after a reset with 29) instead "
               "of requests by position (25)");
  CLI::Option* multiple =
      app.add_flag("--multiple-sequences", options->multiple_sequences,
                   "switch the host's multiple-sequences feature on: a file of more than two "
                   "channels is imported as mono streams, stream 0 unless --stream says");
  app.add_option("--stream", options->stream,
                 "the mono stream (channel index from 0) to import; needs --multiple-sequences")
      ->needs(multiple)
      ->check(WholeNumberIn(0, 65535))
      ->type_name("I");
  app.add_flag("--allow-silence", options->allow_silence,
               "convert a file whose samples the plug-in cannot decode (wider than 32 bits); "
               "the plug-in delivers them as silence, and without this option convert refuses");
  app.add_flag("--force", options->force,
               "write binary audio to a terminal too (otherwise refused there)");
  app.footer(
      "A truncated FILE gives the frames it holds: they are written, a warning says how\n"
      "many were missing, and the exit status is 3.");
  return [options](Plugin& plugin) { return RunConvert(plugin, *options); };
}

}  // namespace importhost
