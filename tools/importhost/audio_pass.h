// One pass over a file's audio through the plug-in, as the media host reads a
// clip to analyse it: open (selector 39), get-info (37), then frames
// [start, start + count) imported by position (25) in requests of
// kPassRequest frames, each handed to a consumer as per-channel floats, then
// close (8) and dispose (9). A file that plays for long enough gets a progress
// bar on stderr when stderr is a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "records.h"

namespace importhost {

// Frames per import request: the size convert uses by default.
constexpr uint32_t kPassRequest = 4096;

struct AudioShape {
  uint32_t channels = 0;
  float rate = 0.0f;
  int64_t frames = 0;
  uint32_t format = 0;
};

// Receives `count` frames from frame `first` of the file; channel c's floats
// are channels[c][0, count).
using FrameConsumer = std::function<void(int64_t first, uint32_t count,
                                         const std::vector<std::vector<float>>& channels)>;

class AudioPass {
 public:
  // `command` names the command in messages.
  AudioPass(Plugin& plugin, std::string command, std::string input);
  ~AudioPass();
  AudioPass(const AudioPass&) = delete;
  AudioPass& operator=(const AudioPass&) = delete;

  // Opens and describes the file; reports a failure on stderr and returns its
  // exit status, or kExitSuccess. Refuses files whose samples the plug-in
  // cannot decode (it would deliver silence for them).
  int Open();
  const AudioShape& shape() const { return shape_; }

  // Imports the frames and hands them on; reports a failure and returns its
  // exit status, or kExitSuccess. `label` heads the progress bar.
  int Read(int64_t start, int64_t count, const FrameConsumer& consume, const char* label);

 private:
  Plugin& plugin_;
  std::string command_;
  std::string input_;
  std::u16string path_;
  Record handle_;
  Record open_;
  AudioShape shape_;

  void* context() const { return open_.GetPointer(file_open_record::kPrivateData); }
};

}  // namespace importhost
