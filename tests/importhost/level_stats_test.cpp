// The level statistics of importhost stats: what each figure counts, how the
// overall column is formed, the full-scale threshold of each sample format,
// and that block boundaries and long files do not change the figures. The
// figures of real files are compared with sox in tools/importhost/figures_test.py.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "level_stats.h"

namespace importhost {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kLargest16 = 32767.0f / 32768.0f;

// Adds `samples` to one channel in blocks of `block` samples.
void AddInBlocks(LevelStats& stats, uint32_t channel, const std::vector<float>& samples,
                 std::size_t block) {
  for (std::size_t at = 0; at < samples.size(); at += block) {
    stats.Add(channel, samples.data() + at, std::min(block, samples.size() - at));
  }
}

TEST(LevelStats, FiguresOfOneChannel) {
  // Two full-scale samples (the smallest value and the largest 16-bit one),
  // a half-scale one and zeros; nothing non-finite.
  const std::vector<float> samples = {-1.0f, kLargest16, 0.5f, 0.0f, 0.0f, -0.25f};
  LevelStats stats(1, PositiveFullScale(8));
  stats.Add(0, samples.data(), samples.size());
  const LevelFigures f = stats.Channel(0);
  double sum = 0.0;
  double squares = 0.0;
  for (float x : samples) {
    sum += x;
    squares += double{x} * x;
  }
  EXPECT_EQ(f.samples, 6);
  EXPECT_EQ(f.finite, 6);
  EXPECT_DOUBLE_EQ(f.dc_offset, sum / 6.0);
  EXPECT_EQ(f.min_level, -1.0);
  EXPECT_EQ(f.max_level, double{kLargest16});
  EXPECT_EQ(f.peak, 1.0);
  EXPECT_EQ(f.peak_db, 0.0);
  EXPECT_DOUBLE_EQ(f.rms, std::sqrt(squares / 6.0));
  EXPECT_DOUBLE_EQ(f.rms_db, 20.0 * std::log10(std::sqrt(squares / 6.0)));
  EXPECT_EQ(f.clip_count, 2);
  EXPECT_EQ(f.nan_count, 0);
  EXPECT_EQ(f.inf_count, 0);
}

TEST(LevelStats, SilenceAndNothing) {
  const std::vector<float> zeros(1000, 0.0f);
  LevelStats stats(2, 1.0f);
  stats.Add(0, zeros.data(), zeros.size());
  for (uint32_t c : {0u, 1u}) {
    SCOPED_TRACE(c);
    const LevelFigures f = stats.Channel(c);
    EXPECT_EQ(f.samples, c == 0 ? 1000 : 0);
    EXPECT_EQ(f.peak, 0.0);
    EXPECT_EQ(f.dc_offset, 0.0);
    EXPECT_EQ(f.peak_db, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.rms_db, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.clip_count, 0);
  }
}

// Float files may hold anything: values beyond full scale are taken as they
// are, and NaN and infinities are counted apart, outside every level.
TEST(LevelStats, FloatSamplesBeyondFullScaleAndNonFinite) {
  const std::vector<float> samples = {2.0f, -3.0f, kNan, kInf, -kInf, 0.5f, kNan, 1.0f};
  LevelStats stats(1, PositiveFullScale(11));
  stats.Add(0, samples.data(), samples.size());
  const LevelFigures f = stats.Channel(0);
  EXPECT_EQ(f.samples, 8);
  EXPECT_EQ(f.finite, 4);
  EXPECT_EQ(f.nan_count, 2);
  EXPECT_EQ(f.inf_count, 2);
  EXPECT_EQ(f.min_level, -3.0);
  EXPECT_EQ(f.max_level, 2.0);
  EXPECT_EQ(f.peak, 3.0);
  EXPECT_DOUBLE_EQ(f.peak_db, 20.0 * std::log10(3.0));
  EXPECT_DOUBLE_EQ(f.dc_offset, 0.125);
  EXPECT_DOUBLE_EQ(f.rms, std::sqrt((4.0 + 9.0 + 0.25 + 1.0) / 4.0));
  EXPECT_EQ(f.clip_count, 3);  // 2.0, -3.0 and 1.0
}

TEST(LevelStats, OnlyNonFiniteSamples) {
  const std::vector<float> samples = {kNan, kInf};
  LevelStats stats(1, 1.0f);
  stats.Add(0, samples.data(), samples.size());
  const LevelFigures f = stats.Channel(0);
  EXPECT_EQ(f.finite, 0);
  EXPECT_EQ(f.min_level, 0.0);
  EXPECT_EQ(f.max_level, 0.0);
  EXPECT_EQ(f.rms, 0.0);
  EXPECT_EQ(f.nan_count + f.inf_count, 2);
}

// The largest value of each integer width counts as full scale, the one below
// it does not; float formats clip at 1.0. Values as the plug-in converts them:
// n-bit integers over 2^(n-1), rounded to float.
TEST(LevelStats, FullScaleOfEachFormat) {
  struct Case {
    int32_t format;
    int bits;  // 0 for float
  };
  // Every integer format code of the host, both byte orders, and both floats.
  const std::array<Case, 10> cases = {
      {{1, 8}, {2, 8}, {3, 16}, {8, 16}, {4, 24}, {9, 24}, {5, 32}, {10, 32}, {6, 0}, {11, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<float> samples;
    if (c.bits == 0) {
      samples = {1.0f, std::nextafter(1.0f, 0.0f)};
    } else {
      const double half = std::ldexp(1.0, c.bits - 1);
      // For 32 bits the largest value rounds to 1.0f, and the one below it
      // too: 2^31 - 128 is the largest that stays below.
      const double below = c.bits == 32 ? half - 128.0 - 1.0 : half - 2.0;
      samples = {static_cast<float>((half - 1.0) / half), static_cast<float>(below / half)};
    }
    LevelStats stats(1, PositiveFullScale(c.format));
    stats.Add(0, samples.data(), samples.size());
    EXPECT_EQ(stats.Channel(0).clip_count, 1);
  }
}

// sox's overall column: levels over all samples, except the DC offset, which
// is the channel offset of the largest magnitude (with its sign).
TEST(LevelStats, OverallFigures) {
  const std::vector<float> left = {0.5f, -0.5f, 0.5f, -0.5f};
  const std::vector<float> right = {-0.25f, -0.25f, -0.25f, -1.0f, kNan};
  const std::vector<float> third = {0.1f, 0.1f};
  LevelStats stats(3, kLargest16);
  stats.Add(0, left.data(), left.size());
  stats.Add(1, right.data(), right.size());
  stats.Add(2, third.data(), third.size());
  const LevelFigures f = stats.Overall();
  EXPECT_EQ(f.samples, 11);
  EXPECT_EQ(f.finite, 10);
  EXPECT_EQ(f.min_level, -1.0);
  EXPECT_EQ(f.max_level, 0.5);
  EXPECT_EQ(f.peak, 1.0);
  EXPECT_DOUBLE_EQ(f.dc_offset, -0.4375);
  const double squares = 4 * 0.25 + 3 * 0.0625 + 1.0 + 2.0 * double{0.1f} * double{0.1f};
  EXPECT_DOUBLE_EQ(f.rms, std::sqrt(squares / 10.0));
  EXPECT_EQ(f.clip_count, 1);
  EXPECT_EQ(f.nan_count, 1);
}

// The same samples in blocks of any size give the same figures.
TEST(LevelStats, BlockSizesDoNotMatter) {
  std::vector<float> samples(100003);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<float>(0.7 * std::sin(0.001 * static_cast<double>(i * i % 9973)) + 0.01);
  }
  LevelStats whole(1, 1.0f);
  whole.Add(0, samples.data(), samples.size());
  const LevelFigures expected = whole.Channel(0);
  for (std::size_t block : {1u, 7u, 4096u, 65536u}) {
    SCOPED_TRACE(block);
    LevelStats stats(1, 1.0f);
    AddInBlocks(stats, 0, samples, block);
    const LevelFigures f = stats.Channel(0);
    EXPECT_EQ(f.min_level, expected.min_level);
    EXPECT_EQ(f.max_level, expected.max_level);
    EXPECT_NEAR(f.dc_offset, expected.dc_offset, 1e-14);
    EXPECT_NEAR(f.rms, expected.rms, 1e-14);
  }
}

// Ten minutes of 48 kHz audio in 4096-frame requests: a constant level that no
// binary fraction holds exactly comes out to 12 digits. A plain running sum
// in double drifts by about 1e-10 here; in float it is lost entirely.
TEST(LevelStats, TenMinutesKeepTheirPrecision) {
  constexpr int64_t kFrames = 10 * 60 * 48000;
  constexpr std::size_t kRequest = 4096;  // frames
  const float level = 0.1f;
  const std::vector<float> block(kRequest, level);
  LevelStats stats(1, 1.0f);
  for (int64_t done = 0; done < kFrames; done += int64_t{kRequest}) {
    const int64_t count = std::min(int64_t{kRequest}, kFrames - done);
    stats.Add(0, block.data(), static_cast<std::size_t>(count));
  }
  const LevelFigures f = stats.Channel(0);
  EXPECT_EQ(f.samples, kFrames);
  EXPECT_NEAR(f.rms / double{level}, 1.0, 1e-12);
  EXPECT_NEAR(f.dc_offset / double{level}, 1.0, 1e-12);
}

TEST(CompensatedSum, KeepsWhatPlainAdditionLoses) {
  CompensatedSum sum;
  sum.Add(1.0);
  for (int i = 0; i < 1000; ++i) sum.Add(1e-17);
  sum.Add(-1.0);
  EXPECT_NEAR(sum.value(), 1e-14, 1e-26);
}

}  // namespace
}  // namespace importhost
