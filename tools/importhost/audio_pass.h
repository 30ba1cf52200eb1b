// One pass over a file's audio through the plug-in, as the media host reads a
// clip to play, render or analyse it: the host's own checks of the path, open
// (selector 39) and get-info (37) through InputFile, then frames [start,
// start + count) imported by position (25), or sequentially (30, after a
// reset with 29), in fixed-size requests, each handed to a consumer as
// per-channel floats, with the progress bar of long files. Close (8) and
// dispose (9) follow when the pass goes. convert, stats and waveform all read
// through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host.h"
#include "input_file.h"

namespace importhost {

// Frames per import request by default: fewer for files so wide that the
// buffers would pass kPassBufferFloats.
constexpr uint32_t kPassRequest = 4096;
constexpr uint32_t kPassBufferFloats = uint32_t{1} << 22;

struct PassOptions {
  // The mono stream to read, with the host's multiple-sequences feature on;
  // none: the whole file, with the feature off.
  std::optional<int32_t> stream;
  // Frames per request; 0: the default above.
  uint32_t request = 0;
  // Sequential requests (30) instead of requests by position (25).
  bool sequential = false;
  // Read a file whose samples the plug-in cannot decode (it delivers
  // silence); without this such a file is refused.
  bool allow_silence = false;
};

struct AudioShape {
  uint32_t channels = 0;
  float rate = 0.0f;
  int64_t frames = 0;  // as described
  uint32_t format = 0;
  bool one_stream = false;  // a mono stream of a file of more channels
};

// Receives `count` frames from frame `first` of the file: channel c's floats
// are channels[c][0, count).
using FrameConsumer =
    std::function<void(int64_t first, uint32_t count, const float* const* channels)>;

class AudioPass {
 public:
  // `command` names the command in messages.
  AudioPass(const Plugin& plugin, std::string command, std::string input, PassOptions options = {});

  // Checks the path, opens and describes the file and finds how many of its
  // frames are really there. Reports a failure on stderr and returns its
  // exit status, or kExitSuccess: a stream past the file's streams (or of
  // a file that has none) is a usage error; a file whose samples cannot be decoded (unless allowed)
  // or whose frames are larger than the plug-in's block is refused.
  int Open();
  const AudioShape& shape() const { return shape_; }
  const InputFile& file() const { return file_; }
  // Fewer than shape().frames when the file is cut short.
  int64_t frames_present() const { return present_; }

  // Imports the frames of [start, start + count) that are present and hands
  // them on; `label` heads the progress bar. Reports a failure and returns
  // its exit status, or kExitSuccess.
  int Read(int64_t start, int64_t count, const FrameConsumer& consume, const char* label);

  // After the output: when the range read reached past the frames present,
  // warns that the file is truncated ("...; `what_was_made` N") and returns
  // kExitIncomplete; else kExitSuccess.
  int Finish(const std::string& what_was_made) const;

 private:
  int StreamPastTheEnd();

  std::string command_;
  InputFile file_;
  PassOptions options_;
  AudioShape shape_;
  int64_t present_ = 0;
  bool cut_short_ = false;
};

}  // namespace importhost
