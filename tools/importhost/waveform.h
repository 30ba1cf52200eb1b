// A waveform picture of imported audio: one lane per channel under a caption
// line. Each pixel column of a lane covers an equal share of the frames and
// shows their minimum to maximum as a band (reaching on to the next column's
// band where the two do not overlap, so that steep edges and traces of fewer
// frames than columns stay joined). The range of their RMS level is drawn
// lighter inside the column's own band, whose end rows stay dark. A grey line
// marks zero, drawn over the bands, and lighter ones full scale (+1.0 and
// -1.0), with a margin beyond them for float samples above full scale. Where
// a column holds samples at or beyond full scale, or infinite or NaN ones,
// the margin on that side is red.
//
// The frames are taken in one pass, in blocks of any size; what is kept is a
// few numbers per pixel column, so the memory depends on the width, not on the
// length of the audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace importhost {

// The pixel rows of the picture: a caption strip on top, then one lane per
// channel of equal height (rows left over stay blank at the bottom).
struct WaveformLayout {
  static constexpr int kCaptionHeight = 16;
  static constexpr int kMinLaneHeight = 12;

  int width = 0;
  int height = 0;
  int channels = 0;

  int lane_height() const;
  int lane_top(int channel) const;
  // The row of 0.0 in a lane, and how many rows full scale lies above and
  // below it: value v is drawn at zero_row - round(v * half_scale), clamped to
  // the lane.
  int zero_row(int channel) const;
  int half_scale() const;
  int RowOf(int channel, double value) const;
};

// RGB colours of the picture, for the tests that read it back.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kCaptionBackground{236, 236, 236};
inline constexpr Rgb kCaptionText{32, 32, 32};
inline constexpr Rgb kLaneDivider{190, 190, 190};
inline constexpr Rgb kFullScaleLine{215, 215, 215};
inline constexpr Rgb kZeroLine{150, 150, 150};
inline constexpr Rgb kPeakBand{44, 84, 164};
inline constexpr Rgb kRmsBand{120, 158, 226};
inline constexpr Rgb kClipMark{216, 36, 36};

// Per pixel column and channel: the extremes, the sum of squares and the
// count of the frames that fall in it.
class WaveformColumns {
 public:
  // `frames` is the length of the range drawn; `width` the number of columns.
  WaveformColumns(uint32_t channels, int64_t frames, int width, float positive_full_scale);

  // Samples of one channel for the frames [first, first + count) of the range.
  void Add(uint32_t channel, int64_t first, const float* samples, std::size_t count);

  struct Column {
    float min = 0.0f;
    float max = 0.0f;
    double sum_squares = 0.0;
    int64_t count = 0;  // finite samples
    bool clip_high = false;
    bool clip_low = false;
  };
  const Column& At(uint32_t channel, int x) const {
    return columns_[std::size_t{channel} * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(x)];
  }
  uint32_t channels() const { return channels_; }
  int width() const { return width_; }

 private:
  // The frames of column x: [ColumnStart(x), ColumnEnd(x)). With more frames
  // than columns the columns split the range; with fewer, each column shows
  // the one frame under it.
  int64_t ColumnStart(int x) const;
  int64_t ColumnEnd(int x) const;

  uint32_t channels_;
  int64_t frames_;
  int width_;
  float positive_full_scale_;
  std::vector<Column> columns_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes per pixel
};

// Draws the columns into a picture of `layout` (whose width and channels are
// the columns'); `caption` is printed in the top strip, in ASCII, cut at the
// right edge.
Image RenderWaveform(const WaveformColumns& columns, const WaveformLayout& layout,
                     const std::string& caption);

// The picture as a PNG file's bytes (stb's writer); empty if it fails.
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace importhost
