/*
 * Keeps one stderr line up to date by returning to its start and writing over it; percent_ holds
 * the figure last drawn, or -1 while no bar stands there.
 */
#include "progress.h"

#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define IMPORTHOST_ISATTY(fd) _isatty(fd)
#define IMPORTHOST_FILENO(stream) _fileno(stream)
#else
#include <unistd.h>
#define IMPORTHOST_ISATTY(fd) isatty(fd)
#define IMPORTHOST_FILENO(stream) fileno(stream)
#endif

namespace importhost {

// shown_ is initialized before total_, so it is worked out from the parameter; testing rate first
// keeps a zero rate out of the division.
Progress::Progress(std::string label, int64_t total_frames, float rate)
    : label_(std::move(label)),
      shown_(IMPORTHOST_ISATTY(IMPORTHOST_FILENO(stderr)) != 0 && rate > 0.0f &&
             static_cast<double>(total_frames) / static_cast<double>(rate) >= kMinSeconds),
      total_(total_frames) {}

void Progress::Update(int64_t frames_done) {
  // Expects frames_done from 0 to total_, so that filled stays within kWidth: 30% fills 12 of the
  // 40 cells.
  if (!shown_ || total_ <= 0) return;
  const auto percent = static_cast<int>(frames_done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  constexpr std::size_t kWidth = 40;
  const std::size_t filled = static_cast<std::size_t>(percent) * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, '.').c_str(), percent);
  std::fflush(stderr);
}

void Progress::Clear() {
  if (!shown_ || percent_ < 0) return;
  // Beside the label, the bar takes 48 columns: a space, 42 for the bracketed cells, a space and 4
  // for the percentage.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 48), "");
  std::fflush(stderr);
  percent_ = -1;
}

}  // namespace importhost
