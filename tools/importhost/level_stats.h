// Level statistics of imported audio, per channel and over all channels, in
// the terms of sox's `stats` effect where a figure means the same thing:
//
//   DC offset   mean of the samples
//   Min level   smallest sample; Max level: largest sample
//   Pk lev dB   20 log10 of the largest magnitude (dBFS; 1.0 is full scale)
//   RMS lev dB  20 log10 of the root mean square (dBFS)
//
// and three counts that sox does not give: samples at or beyond full scale
// (the clip count), and NaN and infinite samples, which only float files can
// hold. Non-finite samples are counted apart and take no part in the other
// figures. Values beyond full scale, which float files may hold, are taken as
// they are: nothing is clipped.
//
// Sums are kept in double precision over runs of a few hundred samples and
// carried from run to run by a compensated (Neumaier) sum, so the figures of
// an hour of audio are as precise as those of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace importhost {

// A Neumaier sum of doubles: the rounding error of each addition is kept and
// added back at the end.
class CompensatedSum {
 public:
  void Add(double value);
  double value() const { return sum_ + correction_; }

 private:
  double sum_ = 0.0;
  double correction_ = 0.0;
};

// The figures of one channel, or of all channels together.
struct LevelFigures {
  int64_t samples = 0;  // every sample seen, finite or not
  int64_t finite = 0;   // the samples the levels are taken over
  double dc_offset = 0.0;
  // Smallest and largest finite sample; 0 when there is none.
  double min_level = 0.0;
  double max_level = 0.0;
  double peak = 0.0;  // largest magnitude
  double rms = 0.0;
  double peak_db = 0.0;  // -inf for silence
  double rms_db = 0.0;
  int64_t clip_count = 0;  // finite samples at or beyond full scale
  int64_t nan_count = 0;
  int64_t inf_count = 0;
};

// The sample value at and above which a sample counts as clipped, for the
// host's sample format code: the largest value of an integer format (32767 /
// 32768 for 16-bit samples), 1.0 for float formats. At and below -1.0 counts
// as clipped in every format.
float PositiveFullScale(int32_t format_code);

// Accumulates blocks of per-channel floats, in any block sizes.
class LevelStats {
 public:
  LevelStats(uint32_t channels, float positive_full_scale);

  void Add(uint32_t channel, const float* samples, std::size_t count);

  uint32_t channels() const { return static_cast<uint32_t>(channels_.size()); }
  LevelFigures Channel(uint32_t channel) const;
  // Over all samples of all channels, except the DC offset: as in sox's
  // overall column, that is the channel offset of the largest magnitude.
  LevelFigures Overall() const;

 private:
  struct Accumulator {
    int64_t samples = 0;
    int64_t finite = 0;
    float min = 0.0f;
    float max = 0.0f;
    CompensatedSum sum;
    CompensatedSum sum_squares;
    int64_t clipped = 0;
    int64_t nan = 0;
    int64_t inf = 0;
  };

  static LevelFigures Figures(int64_t samples, int64_t finite, double min, double max, double sum,
                              double sum_squares);

  float positive_full_scale_;
  std::vector<Accumulator> channels_;
};

}  // namespace importhost
