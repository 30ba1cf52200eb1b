#include "waveform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "png_writer.h"

// stb_easy_font is a set of static functions; its one include is here.
#include <stb_easy_font.h>

namespace importhost {
namespace {

// Rows of the full-scale margin: a tenth of the lane, at least two.
int MarginOf(int plot_rows) { return std::max(2, plot_rows / 10); }

class Canvas {
 public:
  explicit Canvas(Image& image) : image_(image) {}

  void Put(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                            static_cast<std::size_t>(x)) *
                           3;
    image_.rgb[at] = colour.r;
    image_.rgb[at + 1] = colour.g;
    image_.rgb[at + 2] = colour.b;
  }
  // Rows top to bottom inclusive, in either order.
  void Column(int x, int top, int bottom, Rgb colour) {
    if (top > bottom) std::swap(top, bottom);
    for (int y = top; y <= bottom; ++y) Put(x, y, colour);
  }
  void Row(int y, int left, int right, Rgb colour) {
    for (int x = left; x < right; ++x) Put(x, y, colour);
  }

 private:
  Image& image_;
};

// Prints ASCII `text` with its top-left corner at (x, y), through
// stb_easy_font's quads (axis-aligned rectangles of whole pixels).
void DrawText(Canvas& canvas, int x, int y, const std::string& text, Rgb colour) {
  std::vector<char> ascii;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    ascii.push_back(byte >= 32 && byte < 127 ? c : '?');
  }
  ascii.push_back('\0');
  // About 270 bytes of vertices per character, per the font's notes.
  std::vector<char> vertices(ascii.size() * 400 + 1024);
  const int quads =
      stb_easy_font_print(static_cast<float>(x), static_cast<float>(y), ascii.data(), nullptr,
                          vertices.data(), static_cast<int>(vertices.size()));
  // Each vertex: x, y, z as floats, then 4 colour bytes; four per quad.
  constexpr std::size_t kVertexBytes = 16;
  for (int q = 0; q < quads; ++q) {
    float corner[2][2];
    const char* quad = vertices.data() + static_cast<std::size_t>(q) * 4 * kVertexBytes;
    std::copy_n(quad, sizeof(float) * 2, reinterpret_cast<char*>(corner[0]));
    std::copy_n(quad + 2 * kVertexBytes, sizeof(float) * 2, reinterpret_cast<char*>(corner[1]));
    const auto left = static_cast<int>(std::lround(corner[0][0]));
    const auto top = static_cast<int>(std::lround(corner[0][1]));
    const auto right = static_cast<int>(std::lround(corner[1][0]));
    const auto bottom = static_cast<int>(std::lround(corner[1][1]));
    for (int py = top; py < bottom; ++py) canvas.Row(py, left, right, colour);
  }
}

}  // namespace

int WaveformLayout::lane_height() const {
  return channels > 0 ? (height - kCaptionHeight) / channels : 0;
}

int WaveformLayout::lane_top(int channel) const { return kCaptionHeight + channel * lane_height(); }

// A lane: a divider row on top, then the plot rows: a margin, full scale, the
// zero row in the middle, full scale below, a margin.
int WaveformLayout::half_scale() const {
  const int plot_rows = lane_height() - 1;
  return (plot_rows - 1 - 2 * MarginOf(plot_rows)) / 2;
}

int WaveformLayout::zero_row(int channel) const {
  return lane_top(channel) + 1 + MarginOf(lane_height() - 1) + half_scale();
}

int WaveformLayout::RowOf(int channel, double value) const {
  const double offset = std::round(value * half_scale());
  const int top = lane_top(channel) + 1;
  const int bottom = lane_top(channel) + lane_height() - 1;
  // Clamped before the conversion, so that no value overflows it.
  const double row =
      std::clamp(zero_row(channel) - offset, static_cast<double>(top), static_cast<double>(bottom));
  return static_cast<int>(row);
}

WaveformColumns::WaveformColumns(uint32_t channels, int64_t frames, int width,
                                 float positive_full_scale)
    : channels_(channels),
      frames_(std::max<int64_t>(frames, 0)),
      width_(std::max(width, 1)),
      positive_full_scale_(positive_full_scale),
      columns_(std::size_t{channels} * static_cast<std::size_t>(width_)) {}

int64_t WaveformColumns::ColumnStart(int x) const { return x * frames_ / width_; }

int64_t WaveformColumns::ColumnEnd(int x) const {
  return std::max(ColumnStart(x) + 1, (x + 1) * frames_ / width_);
}

void WaveformColumns::Add(uint32_t channel, int64_t first, const float* samples,
                          std::size_t count) {
  if (channel >= channels_ || count == 0) return;
  const int64_t end = std::min(first + static_cast<int64_t>(count), frames_);
  if (first < 0 || first >= end) return;
  // The first column that ends after `first`; ends grow with x.
  int x = static_cast<int>(std::min<int64_t>(first * width_ / frames_, width_ - 1));
  while (x > 0 && ColumnEnd(x - 1) > first) --x;
  while (x < width_ && ColumnEnd(x) <= first) ++x;
  Column* lane = columns_.data() + std::size_t{channel} * static_cast<std::size_t>(width_);
  for (; x < width_ && ColumnStart(x) < end; ++x) {
    Column& column = lane[x];
    const int64_t from = std::max(ColumnStart(x), first);
    const int64_t to = std::min(ColumnEnd(x), end);
    for (int64_t f = from; f < to; ++f) {
      const float value = samples[f - first];
      if (!std::isfinite(value)) {
        (value < 0.0f ? column.clip_low : column.clip_high) = true;
        continue;
      }
      if (column.count == 0) {
        column.min = value;
        column.max = value;
      }
      column.min = std::min(column.min, value);
      column.max = std::max(column.max, value);
      column.sum_squares += double{value} * value;
      ++column.count;
      if (value >= positive_full_scale_) column.clip_high = true;
      if (value <= -1.0f) column.clip_low = true;
    }
  }
}

Image RenderWaveform(const WaveformColumns& columns, const WaveformLayout& layout,
                     const std::string& caption) {
  if (layout.width != columns.width() || layout.channels != static_cast<int>(columns.channels())) {
    throw std::invalid_argument("the layout does not match the columns");
  }
  Image image;
  image.width = layout.width;
  image.height = layout.height;
  image.rgb.assign(
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3, 255);
  Canvas canvas(image);
  for (int y = 0; y < WaveformLayout::kCaptionHeight; ++y) {
    canvas.Row(y, 0, image.width, kCaptionBackground);
  }
  DrawText(canvas, 4, 4, caption, kCaptionText);

  for (int c = 0; c < layout.channels; ++c) {
    const int top = layout.lane_top(c);
    const int bottom = top + layout.lane_height() - 1;
    const int high = layout.RowOf(c, 1.0);
    const int low = layout.RowOf(c, -1.0);
    canvas.Row(top, 0, image.width, kLaneDivider);
    canvas.Row(high, 0, image.width, kFullScaleLine);
    canvas.Row(low, 0, image.width, kFullScaleLine);
    for (int x = 0; x < layout.width; ++x) {
      const WaveformColumns::Column& column = columns.At(static_cast<uint32_t>(c), x);
      if (column.count > 0) {
        // Joined to the next column where the two do not overlap (a steep
        // edge, or fewer frames than columns), so that the trace has no gaps.
        double reach_high = column.max;
        double reach_low = column.min;
        if (x + 1 < layout.width) {
          const WaveformColumns::Column& next = columns.At(static_cast<uint32_t>(c), x + 1);
          if (next.count > 0) {
            reach_high = std::max(reach_high, double{next.min});
            reach_low = std::min(reach_low, double{next.max});
          }
        }
        canvas.Column(x, layout.RowOf(c, reach_high), layout.RowOf(c, reach_low), kPeakBand);
        const double rms = std::sqrt(column.sum_squares / static_cast<double>(column.count));
        const double upper = std::min(rms, double{column.max});
        const double lower = std::max(-rms, double{column.min});
        // Inside the column's own band, whose end rows keep the darker colour.
        const int rms_top = std::max(layout.RowOf(c, upper), layout.RowOf(c, column.max) + 1);
        const int rms_bottom = std::min(layout.RowOf(c, lower), layout.RowOf(c, column.min) - 1);
        if (upper >= lower && rms_top <= rms_bottom) {
          canvas.Column(x, rms_top, rms_bottom, kRmsBand);
        }
      }
      if (column.clip_high) canvas.Column(x, top + 1, high, kClipMark);
      if (column.clip_low) canvas.Column(x, low, bottom, kClipMark);
    }
    // Over the bands, so that it shows through every signal.
    canvas.Row(layout.zero_row(c), 0, image.width, kZeroLine);
    DrawText(canvas, 4, top + 3, std::to_string(c + 1), kZeroLine);
  }
  return image;
}

std::vector<uint8_t> EncodePng(const Image& image) {
  return EncodePngRgb(image.width, image.height, image.rgb);
}

}  // namespace importhost
