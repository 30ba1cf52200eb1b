// The waveform picture of importhost waveform, read back from its PNG bytes
// with stb_image: its size, the rows that a sine of known amplitude and a
// silent channel cover, which frames each pixel column holds, and the clip
// marks. The rows are found from the picture's own zero and full-scale lines,
// so the test does not repeat the layout's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "waveform.h"

#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace importhost {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A decoded RGB picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  Rgb At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           3;
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
  }
  // The rows of column x in [top, bottom) that have `colour`.
  std::set<int> RowsOf(int x, int top, int bottom, Rgb colour) const {
    std::set<int> rows;
    for (int y = top; y < bottom; ++y) {
      if (At(x, y) == colour) rows.insert(y);
    }
    return rows;
  }
};

Picture Decode(const std::vector<uint8_t>& png) {
  Picture picture;
  int components = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &picture.width,
                            &picture.height, &components, 3),
      stbi_image_free);
  if (pixels == nullptr) return picture;
  picture.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(picture.width) *
                                                      static_cast<std::size_t>(picture.height) * 3);
  return picture;
}

std::set<int> RowRange(int top, int bottom) {
  std::set<int> rows;
  for (int y = top; y <= bottom; ++y) rows.insert(y);
  return rows;
}

// A sine of amplitude 0.5 in channel 0, in 1111-frame blocks (not a divisor
// of anything), and silence in channel 1. 48 frames a period, so the samples
// reach the amplitude exactly, and 240 frames, five periods, per column.
TEST(Waveform, SineAndSilenceReadBackFromThePng) {
  constexpr int kWidth = 200;
  constexpr int kHeight = WaveformLayout::kCaptionHeight + 2 * 100;
  constexpr int64_t kFrames = 240 * kWidth;
  constexpr double kAmplitude = 0.5;
  std::vector<float> sine(kFrames);
  for (int64_t f = 0; f < kFrames; ++f) {
    sine[static_cast<std::size_t>(f)] =
        static_cast<float>(kAmplitude * std::sin(2.0 * kPi * static_cast<double>(f) / 48.0));
  }
  const std::vector<float> silence(kFrames, 0.0f);
  WaveformColumns columns(2, kFrames, kWidth, 1.0f);
  for (int64_t at = 0; at < kFrames; at += 1111) {
    const auto count = static_cast<std::size_t>(std::min<int64_t>(1111, kFrames - at));
    columns.Add(0, at, sine.data() + at, count);
    columns.Add(1, at, silence.data() + at, count);
  }
  const WaveformLayout layout{kWidth, kHeight, 2};
  const std::vector<uint8_t> png =
      EncodePng(RenderWaveform(columns, layout, "sine.aif  48000 Hz  2 channels"));
  const Picture picture = Decode(png);
  ASSERT_EQ(picture.width, kWidth);
  ASSERT_EQ(picture.height, kHeight);

  // The caption strip holds text.
  int text_pixels = 0;
  for (int y = 0; y < WaveformLayout::kCaptionHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) text_pixels += picture.At(x, y) == kCaptionText ? 1 : 0;
  }
  EXPECT_GT(text_pixels, 50);

  const int lane_height = (kHeight - WaveformLayout::kCaptionHeight) / 2;
  for (int lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane);
    const int top = WaveformLayout::kCaptionHeight + lane * lane_height;
    const int bottom = top + lane_height;
    for (int x : {0, 57, kWidth - 1}) {
      SCOPED_TRACE(x);
      const std::set<int> zero = picture.RowsOf(x, top, bottom, kZeroLine);
      const std::set<int> full_scale = picture.RowsOf(x, top, bottom, kFullScaleLine);
      ASSERT_EQ(zero.size(), 1u);
      ASSERT_EQ(full_scale.size(), 2u);
      const int zero_row = *zero.begin();
      const int high = *full_scale.begin();
      const int low = *full_scale.rbegin();
      const int half = zero_row - high;
      ASSERT_EQ(low - zero_row, half);
      ASSERT_GT(half, 30);

      const std::set<int> peak = picture.RowsOf(x, top, bottom, kPeakBand);
      const std::set<int> rms = picture.RowsOf(x, top, bottom, kRmsBand);
      if (lane == 1) {
        EXPECT_TRUE(peak.empty());
        EXPECT_TRUE(rms.empty());
        continue;
      }
      // The band runs from +0.5 to -0.5 of full scale; the zero line crosses
      // it, and the RMS level, 0.5 / sqrt(2), is drawn lighter inside.
      const auto reach = [&](double level) { return static_cast<int>(std::lround(level * half)); };
      std::set<int> band = peak;
      band.insert(rms.begin(), rms.end());
      band.insert(zero_row);
      EXPECT_EQ(band, RowRange(zero_row - reach(kAmplitude), zero_row + reach(kAmplitude)));
      std::set<int> inner = rms;
      inner.insert(zero_row);
      const double rms_level = kAmplitude / std::sqrt(2.0);
      EXPECT_EQ(inner, RowRange(zero_row - reach(rms_level), zero_row + reach(rms_level)));
    }
  }
}

// Which frames each column holds: with more frames than columns every frame
// falls in exactly one column; with fewer, each column shows the frame under
// it. Blocks of any size fill the same columns.
TEST(Waveform, ColumnsShareOutTheFrames) {
  struct Case {
    int64_t frames;
    int width;
  };
  // Even and uneven shares, one frame a column, fewer frames than columns.
  const Case cases[] = {{1000, 10}, {1003, 7}, {50, 50}, {10, 100}, {1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, width " + std::to_string(c.width));
    std::vector<float> ramp(static_cast<std::size_t>(c.frames));
    for (std::size_t f = 0; f < ramp.size(); ++f) ramp[f] = static_cast<float>(f) / 4096.0f;
    WaveformColumns whole(1, c.frames, c.width, 1.0f);
    whole.Add(0, 0, ramp.data(), ramp.size());
    WaveformColumns pieces(1, c.frames, c.width, 1.0f);
    for (int64_t at = 0; at < c.frames; at += 3) {
      pieces.Add(0, at, ramp.data() + at,
                 static_cast<std::size_t>(std::min<int64_t>(3, c.frames - at)));
    }
    int64_t counted = 0;
    float previous_max = -1.0f;
    for (int x = 0; x < c.width; ++x) {
      const WaveformColumns::Column& column = whole.At(0, x);
      const WaveformColumns::Column& piece = pieces.At(0, x);
      EXPECT_EQ(piece.min, column.min);
      EXPECT_EQ(piece.max, column.max);
      EXPECT_EQ(piece.count, column.count);
      ASSERT_GE(column.count, 1);
      // Frame under the column's left edge, on the ramp.
      EXPECT_EQ(column.min, static_cast<float>(x * c.frames / c.width) / 4096.0f);
      EXPECT_GE(column.min, previous_max);
      if (c.frames >= c.width) {
        EXPECT_GT(column.min, previous_max);
      }
      previous_max = column.max;
      counted += column.count;
    }
    if (c.frames >= c.width) {
      EXPECT_EQ(counted, c.frames);
    }
  }
}

// Samples at or beyond full scale mark the margin beyond the full-scale line
// on their side; so do infinities and NaN (on the top side). A float sample
// above full scale reaches into the margin.
TEST(Waveform, ClippingIsMarked) {
  constexpr int kWidth = 5;
  constexpr float kLargest16 = 32767.0f / 32768.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One frame a column: clean, the largest 16-bit value, -1.0, NaN, -inf.
  const std::vector<float> samples = {0.25f, kLargest16, -1.0f, nan, -inf};
  WaveformColumns columns(1, kWidth, kWidth, kLargest16);
  columns.Add(0, 0, samples.data(), samples.size());
  const WaveformLayout layout{kWidth, WaveformLayout::kCaptionHeight + 60, 1};
  const Picture picture = Decode(EncodePng(RenderWaveform(columns, layout, "")));
  ASSERT_EQ(picture.width, kWidth);
  const int top = WaveformLayout::kCaptionHeight;
  const int bottom = picture.height;
  const int high = layout.RowOf(0, 1.0);
  const int low = layout.RowOf(0, -1.0);
  const bool marked_high[kWidth] = {false, true, false, true, false};
  const bool marked_low[kWidth] = {false, false, true, false, true};
  for (int x = 0; x < kWidth; ++x) {
    SCOPED_TRACE(x);
    const std::set<int> red = picture.RowsOf(x, top, bottom, kClipMark);
    std::set<int> expected;
    if (marked_high[x]) expected.merge(RowRange(top + 1, high));
    if (marked_low[x]) expected.merge(RowRange(low, bottom - 1));
    EXPECT_EQ(red, expected);
  }

  // 1.5 on a float channel: the band leaves the full-scale line upwards.
  const std::vector<float> over = {1.5f, 0.0f};
  WaveformColumns float_columns(1, 2, 1, 1.0f);
  float_columns.Add(0, 0, over.data(), over.size());
  const WaveformLayout one{1, WaveformLayout::kCaptionHeight + 60, 1};
  const Picture float_picture = Decode(EncodePng(RenderWaveform(float_columns, one, "")));
  EXPECT_EQ(float_picture.At(0, one.RowOf(0, 1.5) + 0), kClipMark);
  EXPECT_LT(one.RowOf(0, 1.5), one.RowOf(0, 1.0));
  EXPECT_GT(one.RowOf(0, 1.5), top);
}

// A step between two columns: the first column's band reaches on to the
// second's, so the trace stays joined; the last column has no next one.
TEST(Waveform, StepsStayJoined) {
  const std::vector<float> step = {-0.5f, 0.5f};
  WaveformColumns columns(1, 2, 2, 1.0f);
  columns.Add(0, 0, step.data(), step.size());
  const WaveformLayout layout{2, WaveformLayout::kCaptionHeight + 60, 1};
  const Picture picture = Decode(EncodePng(RenderWaveform(columns, layout, "")));
  const int top = WaveformLayout::kCaptionHeight;
  const int zero = layout.zero_row(0);
  std::set<int> first = picture.RowsOf(0, top, picture.height, kPeakBand);
  first.insert(zero);
  EXPECT_EQ(first, RowRange(layout.RowOf(0, 0.5), layout.RowOf(0, -0.5)));
  EXPECT_EQ(picture.RowsOf(1, top, picture.height, kPeakBand), std::set<int>{layout.RowOf(0, 0.5)});
}

}  // namespace
}  // namespace importhost
