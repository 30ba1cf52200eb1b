// importhost convert: imports the whole audio of a file through the plug-in,
// as the media host does when it plays or renders a clip, and writes it as a
// 32-bit float WAV file (or as raw floats). The file is opened and described
// (selectors 39 and 37), imported in requests of a fixed number of frames,
// by position (25) or sequentially (30), then closed and disposed of (8, 9).
//
// Nothing half-written is left behind: the output goes to a temporary file
// beside OUT, which is renamed to OUT once every frame is in, and deleted when
// anything fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "foundation_control/control.h"
#include "host.h"
#include "records.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define IMPORTHOST_ISATTY(fd) _isatty(fd)
#define IMPORTHOST_FILENO(stream) _fileno(stream)
#define IMPORTHOST_PID _getpid()
#else
#include <unistd.h>
#define IMPORTHOST_ISATTY(fd) isatty(fd)
#define IMPORTHOST_FILENO(stream) fileno(stream)
#define IMPORTHOST_PID getpid()
#endif

namespace importhost {
namespace {

constexpr uint32_t kDefaultRequest = 4096;
constexpr uint32_t kMaxRequest = uint32_t{1} << 24;
// Files at least this long get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;

struct ConvertArguments {
  std::string input;
  std::string output;
  uint32_t request = kDefaultRequest;
  bool sequential = false;
  std::string format = "wav";
  bool multiple_sequences = false;
  std::optional<int32_t> stream;
};

// The open file: its records and the context the plug-in left in the
// private-data slot. Closes and disposes of it on every path out.
class OpenFile {
 public:
  OpenFile(Plugin& plugin, const std::u16string& path)
      : plugin_(plugin),
        path_(path),
        handle_(MakeFileHandleRecord(file_handle_record::kNoFile)),
        open_(MakeFileOpenRecord(path_.c_str(), nullptr)) {}
  ~OpenFile() { Release(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int32_t Open() { return plugin_.Call(kSelectorOpenFile, handle_.param(), open_.param()); }
  void* context() const { return open_.GetPointer(file_open_record::kPrivateData); }

  // Selectors 8 and 9; returns the first result that is not 0.
  int32_t Release() {
    if (released_ || context() == nullptr) return kResultNoError;
    released_ = true;
    const auto param = reinterpret_cast<intptr_t>(context());
    const int32_t closed = plugin_.Call(kSelectorCloseFile, handle_.param(), param);
    const int32_t disposed = plugin_.Call(kSelectorDisposeFile, handle_.param(), param);
    return closed != kResultNoError ? closed : disposed;
  }

 private:
  Plugin& plugin_;
  std::u16string path_;
  Record handle_;
  Record open_;
  bool released_ = false;
};

// Where the converted bytes go: standard output, or a temporary file beside
// the output path that Commit() renames into place. An uncommitted file is
// deleted when the sink goes.
class Sink {
 public:
  explicit Sink(const std::string& output) : to_stdout_(output == "-") {
    if (to_stdout_) {
#if defined(_WIN32)
      _setmode(_fileno(stdout), _O_BINARY);
#endif
      return;
    }
    final_path_ = PathFromUtf8(output);
    temp_path_ = final_path_;
    temp_path_ += PathFromUtf8(".partial-" + std::to_string(IMPORTHOST_PID));
    file_.open(temp_path_, std::ios::binary | std::ios::trunc);
  }
  ~Sink() {
    if (to_stdout_ || committed_) return;
    file_.close();
    std::error_code ignored;
    std::filesystem::remove(temp_path_, ignored);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool ready() const { return to_stdout_ || file_.is_open(); }
  bool to_stdout() const { return to_stdout_; }
  const std::filesystem::path& temp_path() const { return temp_path_; }

  bool Write(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    if (to_stdout_) return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    file_.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file_);
  }

  // Flushes and moves the temporary file to the output path. Error text on
  // failure, else empty.
  std::string Commit() {
    if (to_stdout_) return std::fflush(stdout) == 0 ? "" : "cannot write to standard output";
    file_.close();
    if (!file_) return "cannot write " + temp_path_.string();
    std::error_code error;
    std::filesystem::rename(temp_path_, final_path_, error);
    if (error) {
      return "cannot rename " + temp_path_.string() + " to " + final_path_.string() + ": " +
             error.message();
    }
    committed_ = true;
    return "";
  }

 private:
  bool to_stdout_;
  std::filesystem::path final_path_;
  std::filesystem::path temp_path_;
  std::ofstream file_;
  bool committed_ = false;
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

// A one-line progress bar on stderr, redrawn when the percentage changes.
class Progress {
 public:
  Progress(bool shown, int64_t total) : shown_(shown), total_(total) {}
  ~Progress() { Clear(); }

  void Update(int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const auto percent = static_cast<int>(done * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    constexpr std::size_t kWidth = 40;
    const std::size_t filled = static_cast<std::size_t>(percent) * kWidth / 100;
    std::fprintf(stderr, "\rconverting [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }

  void Clear() {
    if (!shown_ || percent_ < 0) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    percent_ = -1;
  }

 private:
  bool shown_;
  int64_t total_;
  int percent_ = -1;
};

int Fail(const std::string& message) { return Failure("convert", message); }

int RunConvert(Plugin& plugin, const ConvertArguments& arguments) {
  foundation_control::SetMultipleSequences(arguments.multiple_sequences);
  OpenFile file(plugin, ToUtf16(arguments.input));
  const int32_t opened = file.Open();
  if (opened != kResultNoError) {
    return Refusal("convert", "open " + arguments.input + " (selector 39)", opened);
  }

  Record info = MakeFileInfoRecord(file.context(), arguments.stream.value_or(0));
  const int32_t described = plugin.Call(kSelectorGetInfo, 0, info.param());
  if (described != kResultNoError && described != kResultMoreStreams &&
      described != kResultLastStream) {
    return Refusal("convert", "describe " + arguments.input + " (selector 37)", described);
  }
  const uint32_t channels = info.Get<uint32_t>(file_info_record::kChannels);
  const float rate = info.Get<float>(file_info_record::kSampleRate);
  const int64_t frames = info.Get<int64_t>(file_info_record::kFrameCount);
  const bool one_stream = described == kResultMoreStreams || described == kResultLastStream;
  if (arguments.stream && !one_stream) {
    return Fail(arguments.input +
                " is not described as mono streams (only files of more than two channels are)");
  }
  if (channels == 0 || channels > 65535) {
    return Fail("cannot write " + std::to_string(channels) + " channels");
  }

  // A WAV header holds 32-bit sizes and an integer rate.
  const uint64_t data_bytes = static_cast<uint64_t>(frames) * channels * 4;
  uint32_t wav_rate = 0;
  if (arguments.format == "wav") {
    if (data_bytes > 0xFFFFFFFFull - 72) {
      return Fail(arguments.input + " is too long for a WAV file; use --format f32");
    }
    if (!(rate >= 1.0f && rate < 4294967296.0f)) {
      return Fail("the sample rate " + std::to_string(rate) + " does not fit a WAV header");
    }
    wav_rate = static_cast<uint32_t>(std::lround(static_cast<double>(rate)));
    if (static_cast<float>(wav_rate) != rate) {
      std::cerr << "importhost: convert: the sample rate " << rate << " is written as " << wav_rate
                << " Hz\n";
    }
  }

  Sink sink(arguments.output);
  if (!sink.ready()) return Fail("cannot create " + sink.temp_path().string());
  if (arguments.format == "wav" &&
      !sink.Write(WavHeader(static_cast<uint16_t>(channels), wav_rate,
                            static_cast<uint32_t>(frames), static_cast<uint32_t>(data_bytes)))) {
    return Fail("cannot write the output");
  }

  const uint32_t request = arguments.request;
  std::vector<std::vector<float>> storage(channels, std::vector<float>(request));
  std::vector<float*> buffers;
  for (std::vector<float>& channel : storage) buffers.push_back(channel.data());
  std::vector<uint8_t> bytes;
  bytes.reserve(std::size_t{request} * channels * 4);
  const uint32_t selector =
      arguments.sequential ? kSelectorImportAudioSequential : kSelectorImportAudio;
  Progress progress(IMPORTHOST_ISATTY(IMPORTHOST_FILENO(stderr)) != 0 && rate > 0.0f &&
                        static_cast<double>(frames) / static_cast<double>(rate) >= kProgressSeconds,
                    frames);

  if (arguments.sequential) {
    Record reset = MakeAudioImportRecord(0, 0, nullptr, file.context());
    const int32_t result = plugin.Call(kSelectorResetAudioPosition, 0, reset.param());
    if (result != kResultNoError) return Refusal("convert", "reset position (selector 29)", result);
  }
  for (int64_t done = 0; done < frames;) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(request, frames - done));
    Record record = MakeAudioImportRecord(done, count, buffers.data(), file.context());
    const int32_t result = plugin.Call(selector, 0, record.param());
    if (result != kResultNoError) {
      progress.Clear();
      return Refusal("convert",
                     "import of frames " + std::to_string(done) + " to " +
                         std::to_string(done + count - 1) + " (selector " +
                         std::to_string(selector) + ")",
                     result);
    }
    bytes.clear();
    for (uint32_t j = 0; j < count; ++j) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t bits;
        std::memcpy(&bits, &storage[c][j], sizeof bits);
        PutLittle(bytes, bits, 4);
      }
    }
    if (!sink.Write(bytes)) {
      progress.Clear();
      return Fail("cannot write the output");
    }
    done += count;
    progress.Update(done);
  }
  progress.Clear();

  const int32_t released = file.Release();
  if (released != kResultNoError)
    return Refusal("convert", "close and dispose (selectors 8, 9)", released);
  const std::string committed = sink.Commit();
  if (!committed.empty()) return Fail(committed);

  std::ostream& report = sink.to_stdout() ? std::cerr : std::cout;
  report << (sink.to_stdout() ? std::string("standard output") : arguments.output) << ": " << frames
         << " frames";
  if (rate > 0.0f) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.3f s)",
                  static_cast<double>(frames) / static_cast<double>(rate));
    report << seconds;
  }
  report << ", " << channels << (channels == 1 ? " channel" : " channels");
  if (one_stream) report << " (stream " << arguments.stream.value_or(0) << ")";
  report << ", " << rate << " Hz, "
         << (arguments.format == "wav" ? "32-bit float WAV" : "raw 32-bit little-endian float")
         << "\n";
  return kExitSuccess;
}

CommandRun DefineConvert(CLI::App& app) {
  auto options = std::make_shared<ConvertArguments>();
  app.footer("Imports the whole audio of FILE through the plug-in.");
  app.add_option("FILE", options->input, "the AIFF or AIFF-C file to import")->required();
  app.add_option("-o,--output", options->output, "where to write; - is standard output")
      ->required()
      ->type_name("OUT");
  app.add_option("--request", options->request, "frames per import request")
      ->check(CLI::Range(uint32_t{1}, kMaxRequest))
      ->type_name("N");
  app.add_flag("--sequential", options->sequential, "import sequentially (selector 30)");
  app.add_option("--format", options->format, "wav or f32")
      ->check(CLI::IsMember({"wav", "f32"}))
      ->type_name("FORMAT");
  CLI::Option* multiple = app.add_flag("--multiple-sequences", options->multiple_sequences,
                                       "switch the host's multiple-sequences feature on");
  app.add_option("--stream", options->stream, "the mono stream to import")
      ->needs(multiple)
      ->type_name("I");
  return [options](Plugin& plugin) { return RunConvert(plugin, *options); };
}

const bool kRegistered = RegisterCommand(
    {"convert", "import FILE into a 32-bit float WAV or raw f32le file (OUT - is stdout)", true,
     &DefineConvert});

}  // namespace
}  // namespace importhost
