// A one-line progress bar on stderr for commands that read a whole file
// through the plug-in, shown only on a terminal and only for files long
// enough to wait for.
#pragma once

#include <cstdint>
#include <string>

namespace importhost {

class Progress {
 public:
  // Shown when stderr is a terminal and the file lasts at least
  // kMinSeconds; `label` starts the line ("converting").
  Progress(std::string label, int64_t total_frames, float rate);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static constexpr double kMinSeconds = 5.0;

  // Redraws the bar when the percentage changed.
  void Update(int64_t frames_done);
  // Removes the bar, before a message or at the end.
  void Clear();

 private:
  std::string label_;
  bool shown_;
  int64_t total_;
  int percent_ = -1;
};

}  // namespace importhost
