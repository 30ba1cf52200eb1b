/*
 * Runs one pass over a file's audio: Open describes the file and counts the frames present, Read
 * imports a range in requests and hands each to a consumer, and Finish reports a truncated file.
 * They are meant to be called in that order, since Read divides by the channel count and clips to
 * the frame count that Open stored, and Finish looks at the flag Read left. Each returns an exit
 * status, and a failure is reported before it is returned.
 */
#include "audio_pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "command.h"
#include "foundation_control/control.h"
#include "progress.h"
#include "text.h"

namespace importhost {
namespace {

// More streams than a file can have channels (the COMM count is 16-bit).
constexpr int32_t kMaxStreams = 32768;

// A stream asked of a file that has none is past its streams: a usage
// error, as a stream past the last one is.
int NoMonoStreams(const std::string& command, const std::string& path, int32_t stream) {
  return UsageFailure(command, "--stream " + std::to_string(stream) + ": " + Shown(path) +
                                   " is not described as mono streams (only files of more than "
                                   "two channels are)");
}

}  // namespace

AudioPass::AudioPass(const Plugin& plugin, std::string command, std::string input,
                     PassOptions options)
    : command_(std::move(command)), file_(plugin, std::move(input)), options_(options) {}

// The plug-in refuses a stream index past the file's streams; they are
// counted from stream 0 on, as the plug-in describes them, to name the range.
int AudioPass::StreamPastTheEnd() {
  // Counts up while the plug-in answers that more streams follow, so the loop stops with the index
  // of the last one. For six streams, 0 to 4 answer "more" and 5 answers "last", giving "6 streams
  // (0 to 5)".
  int32_t streams = 0;
  while (streams < kMaxStreams && file_.Describe(streams) == kResultMoreStreams) ++streams;
  // Any other final answer means the file is not split into mono streams, so there is no range to
  // name.
  const int32_t last = file_.session().info_result();
  if (last != kResultLastStream) return NoMonoStreams(command_, file_.path(), *options_.stream);
  return UsageFailure(command_, "--stream " + std::to_string(*options_.stream) + ": " +
                                    Shown(file_.path()) + " has " + std::to_string(streams + 1) +
                                    " streams (0 to " + std::to_string(streams) + ")");
}

int AudioPass::Open() {
  // Set before the file is opened, and to false as well as true, so a setting from an earlier pass
  // does not carry over.
  foundation_control::SetMultipleSequences(options_.stream.has_value());
  const int32_t stream = options_.stream.value_or(0);
  if (!file_.Open(stream)) {
    // Just this combination points to a stream index out of range; other failures keep the message
    // InputFile made.
    if (stream > 0 && file_.failed_stage() == InputFile::Stage::kDescribe &&
        file_.failed_result() == kResultInvalidRequest) {
      return StreamPastTheEnd();
    }
    return Failure(command_, file_.message());
  }
  const FileSession& session = file_.session();
  shape_.channels = session.channels();
  shape_.rate = session.sample_rate();
  shape_.frames = session.frames();
  shape_.format = session.format();
  shape_.one_stream =
      session.info_result() == kResultMoreStreams || session.info_result() == kResultLastStream;
  // Asking for stream 0 of a file without mono streams can open without error, so the description
  // has to be checked too.
  if (options_.stream && !shape_.one_stream) {
    return NoMonoStreams(command_, file_.path(), *options_.stream);
  }
  if (file_.undecodable() && !options_.allow_silence) {
    std::string message = Shown(file_.path()) + ": " + file_.UndecodableText();
    if (command_ == "convert") message += "; --allow-silence writes that silence";
    return Failure(command_, message);
  }
  // Refusing zero channels here also protects the division by shape_.channels in Read.
  if (shape_.channels == 0 || shape_.frames < 0) {
    return Failure(command_, Shown(file_.path()) + " is described with " +
                                 std::to_string(shape_.channels) + " channels and " +
                                 std::to_string(shape_.frames) + " frames");
  }
  if (shape_.frames > 0 && file_.FrameTooLarge()) {
    return Failure(command_, Shown(file_.path()) + ": " + file_.FrameTooLargeText());
  }
  present_ = file_.CountFramesPresent();
  return kExitSuccess;
}

int AudioPass::Read(int64_t start, int64_t count, const FrameConsumer& consume, const char* label) {
  // Clips the range to the frames present: start 1000 and count 500 with 1200 present ends at 1200
  // and sets cut_short_. The outer max keeps the range empty, not negative, when start lies past
  // them.
  const int64_t end = std::max(start, std::min(start + count, present_));
  cut_short_ = start + count > present_;
  // Up to 1024 channels the default is the full 4096 frames; 2048 channels give 4194304 / 2048 =
  // 2048. The lower bound of 1 keeps the loop moving.
  const uint32_t request = options_.request != 0
                               ? options_.request
                               : std::clamp(kPassBufferFloats / shape_.channels, 1u, kPassRequest);
  ChannelBuffers buffers(shape_.channels, request, 0);
  Progress progress(label, end - start, shape_.rate);
  FileSession& session = file_.session();
  if (options_.sequential) {
    // Sequential requests go on from where the last one ended, which a
    // reset puts at frame 0: a sequential pass reads from there.
    if (start != 0) return Failure(command_, "sequential requests read from frame 0 only");
    const int32_t reset = session.ResetPosition();
    if (reset != kResultNoError) return Refusal(command_, "reset (selector 29)", reset);
  }
  for (int64_t at = start; at < end;) {
    // The last request takes what remains: 10000 frames go as 4096, 4096 and 1808.
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(request, end - at));
    // A sequential import takes no position, so `at` has to keep step with the plug-in's own by
    // advancing by the same frames.
    const int32_t result = options_.sequential ? session.ImportSequential(frames, buffers)
                                               : session.Import(at, frames, buffers);
    if (result != kResultNoError) {
      progress.Clear();
      return Refusal(command_,
                     Shown(file_.path()) + ": import of frames " + std::to_string(at) + " to " +
                         std::to_string(at + frames - 1) + " (selector " +
                         (options_.sequential ? "30" : "25") + ")",
                     result);
    }
    // The same buffers serve the next request, so the consumer must use or copy the samples before
    // it returns.
    consume(at, frames, buffers.pointers());
    at += frames;
    progress.Update(at - start);
  }
  progress.Clear();
  return kExitSuccess;
}

int AudioPass::Finish(const std::string& what_was_made) const {
  // The flag comes from the latest Read; without one it is false and the result is success.
  if (!cut_short_) return kExitSuccess;
  Warning(command_, Shown(file_.path()) + " is truncated: it promises " +
                        std::to_string(shape_.frames) + " frames but holds " +
                        std::to_string(present_) + "; " + what_was_made + " " +
                        std::to_string(present_));
  return kExitIncomplete;
}

}  // namespace importhost
