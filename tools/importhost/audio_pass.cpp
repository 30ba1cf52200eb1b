#include "audio_pass.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "command.h"
#include "foundation_control/control.h"

#if defined(_WIN32)
#include <io.h>
#define IMPORTHOST_PASS_ISATTY(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <unistd.h>
#define IMPORTHOST_PASS_ISATTY(stream) (isatty(fileno(stream)) != 0)
#endif

namespace importhost {
namespace {

// Ranges that play at least this long get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;

// Formats 12 (opaque) and 14 (unsupported): the plug-in describes such files
// but delivers silence for them.
constexpr uint32_t kFormatOpaque = 12;
constexpr uint32_t kFormatUnsupported = 14;

// A one-line bar on stderr, redrawn when the percentage changes and wiped at
// the end.
class ProgressBar {
 public:
  ProgressBar(bool shown, const char* label, int64_t total)
      : shown_(shown), label_(label), total_(total) {}
  ~ProgressBar() {
    if (percent_ < 0) return;
    std::fprintf(stderr, "\r%70s\r", "");
    std::fflush(stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const auto percent = static_cast<int>(done * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_, std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), '.').c_str(), percent);
    std::fflush(stderr);
  }

 private:
  bool shown_;
  const char* label_;
  int64_t total_;
  int percent_ = -1;
};

}  // namespace

AudioPass::AudioPass(Plugin& plugin, std::string command, std::string input)
    : plugin_(plugin),
      command_(std::move(command)),
      input_(std::move(input)),
      path_(ToUtf16(input_)),
      handle_(MakeFileHandleRecord(file_handle_record::kNoFile)),
      open_(MakeFileOpenRecord(path_.c_str(), nullptr)) {}

AudioPass::~AudioPass() {
  void* file = context();
  if (file == nullptr) return;
  plugin_.Call(kSelectorCloseFile, handle_.param(), reinterpret_cast<intptr_t>(file));
  plugin_.Call(kSelectorDisposeFile, handle_.param(), reinterpret_cast<intptr_t>(file));
}

int AudioPass::Open() {
  // The whole file as one stream, whatever its channel count.
  foundation_control::SetMultipleSequences(false);
  const int32_t opened = plugin_.Call(kSelectorOpenFile, handle_.param(), open_.param());
  if (opened != kResultNoError) {
    return Refusal(command_, "open " + input_ + " (selector 39)", opened);
  }
  Record info = MakeFileInfoRecord(context(), 0);
  const int32_t described = plugin_.Call(kSelectorGetInfo, 0, info.param());
  if (described != kResultNoError) {
    return Refusal(command_, "describe " + input_ + " (selector 37)", described);
  }
  shape_.channels = info.Get<uint32_t>(file_info_record::kChannels);
  shape_.rate = info.Get<float>(file_info_record::kSampleRate);
  shape_.frames = info.Get<int64_t>(file_info_record::kFrameCount);
  shape_.format = info.Get<uint32_t>(file_info_record::kSampleFormat);
  if (shape_.format == kFormatOpaque || shape_.format == kFormatUnsupported) {
    return Failure(command_, "the samples of " + input_ + " cannot be decoded (format " +
                                 std::to_string(shape_.format) + ")");
  }
  if (shape_.channels == 0 || shape_.frames < 0) {
    return Failure(command_, input_ + " is described with " + std::to_string(shape_.channels) +
                                 " channels and " + std::to_string(shape_.frames) + " frames");
  }
  return kExitSuccess;
}

int AudioPass::Read(int64_t start, int64_t count, const FrameConsumer& consume, const char* label) {
  std::vector<std::vector<float>> storage(shape_.channels, std::vector<float>(kPassRequest));
  std::vector<float*> buffers;
  for (std::vector<float>& channel : storage) buffers.push_back(channel.data());
  const double seconds =
      shape_.rate > 0.0f ? static_cast<double>(count) / static_cast<double>(shape_.rate) : 0.0;
  ProgressBar progress(IMPORTHOST_PASS_ISATTY(stderr) && seconds >= kProgressSeconds, label, count);
  for (int64_t done = 0; done < count;) {
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(kPassRequest, count - done));
    Record request = MakeAudioImportRecord(start + done, frames, buffers.data(), context());
    const int32_t result = plugin_.Call(kSelectorImportAudio, 0, request.param());
    if (result != kResultNoError) {
      return Refusal(command_,
                     "import of frames " + std::to_string(start + done) + " to " +
                         std::to_string(start + done + frames - 1) + " (selector 25)",
                     result);
    }
    consume(start + done, frames, storage);
    done += frames;
    progress.Update(done);
  }
  return kExitSuccess;
}

}  // namespace importhost
