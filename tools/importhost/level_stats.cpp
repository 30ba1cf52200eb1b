/*
 * Gathers totals per channel as blocks of samples arrive and derives level figures from them on
 * request. Add() sums short runs and carries each into compensated totals, so a channel can be fed
 * in as many blocks as needed. Channel() and Overall() both pass their totals through Figures()
 * and then fill in the counts it does not know. NaN and infinite samples are counted but kept out
 * of sums and extremes, which is why averages divide by the finite count.
 */
#include "level_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hostside/abi.h"

namespace importhost {
namespace {

// The largest n-bit value over 2^(n-1), as the plug-in's conversion rounds it
// to float: (2^(n-1) - 1) / 2^(n-1). For 32 bits that is 1.0f.
float LargestOf(int bits) {
  // For 16 bits, half is 32768 and the result 32767 / 32768 = 0.999969482421875.
  const double half = std::ldexp(1.0, bits - 1);
  return static_cast<float>((half - 1.0) / half);
}

double Decibels(double level) {
  // Silence gives minus infinity, which JsonNumber writes as a string; a level of 0.5 gives about
  // -6.02.
  return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

}  // namespace

// This is Neumaier's form of Kahan summation. Adding 1 to 1e16 leaves the total at 1e16, and the
// lost 1 goes into correction_. Compiler options that allow floating-point reordering would cancel
// the correction terms to zero.
void CompensatedSum::Add(double value) {
  const double total = sum_ + value;
  // The low part that the addition lost, taken from the smaller operand.
  if (std::fabs(sum_) >= std::fabs(value)) {
    correction_ += (sum_ - total) + value;
  } else {
    correction_ += (value - total) + sum_;
  }
  sum_ = total;
}

float PositiveFullScale(int32_t format_code) {
  const hostside::FormatInfo* info = hostside::FindFormat(static_cast<uint32_t>(format_code));
  // An unknown format code is treated like one without integer bits.
  if (info == nullptr || info->integer_bits == 0) return 1.0f;
  return LargestOf(static_cast<int>(info->integer_bits));
}

LevelStats::LevelStats(uint32_t channels, float positive_full_scale)
    : positive_full_scale_(positive_full_scale), channels_(channels) {}

void LevelStats::Add(uint32_t channel, const float* samples, std::size_t count) {
  // Plain double sums over short runs (a float's square is exact in a
  // double), carried into the compensated totals after each run: the
  // precision does not depend on the size of the caller's blocks.
  constexpr std::size_t kRun = 256;
  // at() throws for a channel out of range, so a wrong index cannot write past the accumulators.
  Accumulator& into = channels_.at(channel);
  for (std::size_t start = 0; start < count; start += kRun) {
    const std::size_t end = std::min(count, start + kRun);
    double sum = 0.0;
    double sum_squares = 0.0;
    // Starting from the infinities lets the first finite sample replace both extremes.
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    int64_t finite = 0;
    for (std::size_t i = start; i < end; ++i) {
      const float x = samples[i];
      if (!std::isfinite(x)) {
        ++(std::isnan(x) ? into.nan : into.inf);
        continue;
      }
      const double value = x;
      sum += value;
      sum_squares += value * value;
      min = std::min(min, x);
      max = std::max(max, x);
      ++finite;
      // The limits differ because two's complement reaches -1.0 exactly while its largest positive
      // value stays one step below 1.0.
      if (x >= positive_full_scale_ || x <= -1.0f) ++into.clipped;
    }
    // A run without finite samples must not carry its infinite starting values into the totals.
    // into.finite is raised only afterwards, so here it still tells whether an earlier run left
    // valid extremes.
    if (finite > 0) {
      into.min = into.finite > 0 ? std::min(into.min, min) : min;
      into.max = into.finite > 0 ? std::max(into.max, max) : max;
    }
    into.finite += finite;
    into.sum.Add(sum);
    into.sum_squares.Add(sum_squares);
  }
  into.samples += static_cast<int64_t>(count);
}

LevelFigures LevelStats::Figures(int64_t samples, int64_t finite, double min, double max,
                                 double sum, double sum_squares) {
  LevelFigures figures;
  figures.samples = samples;
  figures.finite = finite;
  // Without finite samples there is nothing to divide by, and the figures keep their initial
  // values.
  if (finite > 0) {
    const auto n = static_cast<double>(finite);
    figures.min_level = min;
    figures.max_level = max;
    figures.dc_offset = sum / n;
    figures.rms = std::sqrt(sum_squares / n);
  }
  // The peak is the larger magnitude of the two extremes: -0.8 and 0.5 give 0.8.
  figures.peak = std::max(std::fabs(figures.min_level), std::fabs(figures.max_level));
  figures.peak_db = Decibels(figures.peak);
  figures.rms_db = Decibels(figures.rms);
  return figures;
}

LevelFigures LevelStats::Channel(uint32_t channel) const {
  const Accumulator& from = channels_.at(channel);
  LevelFigures figures = Figures(from.samples, from.finite, from.min, from.max, from.sum.value(),
                                 from.sum_squares.value());
  figures.clip_count = from.clipped;
  figures.nan_count = from.nan;
  figures.inf_count = from.inf;
  return figures;
}

LevelFigures LevelStats::Overall() const {
  int64_t samples = 0;
  int64_t finite = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  CompensatedSum sum_squares;
  int64_t clipped = 0;
  int64_t nan = 0;
  int64_t inf = 0;
  double dc_offset = 0.0;
  for (uint32_t c = 0; c < channels(); ++c) {
    const Accumulator& from = channels_[c];
    samples += from.samples;
    finite += from.finite;
    if (from.finite > 0) {
      min = std::min(min, double{from.min});
      max = std::max(max, double{from.max});
    }
    // Adding up the squares of all channels and dividing by all finite samples weights each sample
    // equally in the overall RMS.
    sum_squares.Add(from.sum_squares.value());
    clipped += from.clipped;
    nan += from.nan;
    inf += from.inf;
    // The overall offset is the channel offset of largest magnitude with its sign kept, so 0.01
    // and -0.02 give -0.02. An average would let opposite offsets cancel.
    const double channel_offset = Channel(c).dc_offset;
    if (std::fabs(channel_offset) > std::fabs(dc_offset)) dc_offset = channel_offset;
  }
  // The sum is passed as 0 because the only figure made from it, the DC offset, is replaced right
  // after.
  LevelFigures figures = Figures(samples, finite, min, max, 0.0, sum_squares.value());
  figures.dc_offset = dc_offset;
  figures.clip_count = clipped;
  figures.nan_count = nan;
  figures.inf_count = inf;
  return figures;
}

}  // namespace importhost
