#include "audio_pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "command.h"
#include "foundation_control/control.h"
#include "progress.h"

namespace importhost {

AudioPass::AudioPass(const Plugin& plugin, std::string command, std::string input)
    : command_(std::move(command)), file_(plugin, std::move(input)) {}

int AudioPass::Open() {
  foundation_control::SetMultipleSequences(false);
  if (!file_.Open()) return Failure(command_, file_.message());
  if (file_.undecodable()) return Failure(command_, file_.path() + ": " + file_.UndecodableText());
  const FileSession& session = file_.session();
  shape_.channels = session.channels();
  shape_.rate = session.sample_rate();
  shape_.frames = session.frames();
  shape_.format = session.format();
  if (shape_.channels == 0 || shape_.frames < 0) {
    return Failure(command_, file_.path() + " is described with " +
                                 std::to_string(shape_.channels) + " channels and " +
                                 std::to_string(shape_.frames) + " frames");
  }
  present_ = file_.CountFramesPresent();
  return kExitSuccess;
}

int AudioPass::Read(int64_t start, int64_t count, const FrameConsumer& consume, const char* label) {
  const int64_t end = std::max(start, std::min(start + count, present_));
  cut_short_ = start + count > present_;
  const uint32_t request = std::clamp(kPassBufferFloats / shape_.channels, 1u, kPassRequest);
  ChannelBuffers buffers(shape_.channels, request, 0);
  Progress progress(label, end - start, shape_.rate);
  for (int64_t at = start; at < end;) {
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(request, end - at));
    const int32_t result = file_.session().Import(at, frames, buffers);
    if (result != kResultNoError) {
      progress.Clear();
      return Refusal(command_,
                     file_.path() + ": import of frames " + std::to_string(at) + " to " +
                         std::to_string(at + frames - 1) + " (selector 25)",
                     result);
    }
    consume(at, frames, buffers.pointers());
    at += frames;
    progress.Update(at - start);
  }
  return kExitSuccess;
}

int AudioPass::Finish(const std::string& what_was_made) const {
  if (!cut_short_) return kExitSuccess;
  Warning(command_, file_.path() + " is truncated: it promises " + std::to_string(shape_.frames) +
                        " frames but holds " + std::to_string(present_) + "; " + what_was_made +
                        " " + std::to_string(present_));
  return kExitIncomplete;
}

}  // namespace importhost
