// The limit's kernels in AVX2: eight frames a step, the first four in the
// lower 128-bit half of each register and the next four in the upper half.
// The build compiles this file alone with -mavx2.
#include <immintrin.h>

#include "fused_kernel_templates.h"

namespace aiff_bench::limit_kernels {
namespace {

struct Avx2 {
  using Vec = __m256;
  static constexpr uint32_t kFrames = 8;

  template <int kImm>
  static Vec ShufflePs(Vec a, Vec b) {
    return _mm256_shuffle_ps(a, b, kImm);
  }
  // kImm is _mm_shuffle_pd's choice of two, made in each half.
  template <int kImm>
  static Vec ShufflePd(Vec a, Vec b) {
    return _mm256_castpd_ps(
        _mm256_shuffle_pd(_mm256_castps_pd(a), _mm256_castps_pd(b), kImm | kImm << 2));
  }
  static Vec UnpackLoPs(Vec a, Vec b) { return _mm256_unpacklo_ps(a, b); }
  static Vec UnpackHiPs(Vec a, Vec b) { return _mm256_unpackhi_ps(a, b); }
  static Vec UnpackLoPd(Vec a, Vec b) {
    return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
  }
  static Vec UnpackHiPd(Vec a, Vec b) {
    return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
  }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }

  // Bytes that a step of eight frames reads past its end.
  template <class F, uint32_t C>
  static constexpr uint32_t kOverRead = kDirect<C, F>    ? (C* F::kWidth == 3 ? 4 : 0)
                                        : F::kWidth == 1 ? 16 * ((C + 3) / 4) - 4 * C
                                        : F::kWidth == 2 ? 16 * ((C + 1) / 2) - 8 * C
                                        : F::kWidth == 3 ? 4
                                                         : 0;

  // One vector per channel, each sample shuffled from the bytes read
  // straight to its lane: the window of the first four frames in the lower
  // half, of the next four in the upper.
  template <class F, uint32_t C>
  static void LoadDirect(const uint8_t* p, Vec* s) {
    constexpr uint32_t kGroup = 4 * C * F::kWidth;  // bytes of four frames
    if constexpr (kGroup == 4) {
      s[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(Bytes(p)))),
                           _mm256_set1_ps(0x1p-7f));
    } else {
      // Eight frames in 16 bytes: both halves see the same window.
      static constexpr ChannelMasks<C> kLow = MakeChannelMasks<C, F>(0);
      static constexpr ChannelMasks<C> kHigh = MakeChannelMasks<C, F>(kGroup == 8 ? 4 : 0);
      __m256i x;
      if constexpr (kGroup == 8) {
        x = _mm256_broadcastsi128_si256(_mm_loadu_si128(Bytes(p)));
      } else if constexpr (kGroup == 16) {
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      } else {
        x = _mm256_loadu2_m128i(Bytes(p + kGroup), Bytes(p));
      }
      for (uint32_t c = 0; c < C; ++c) {
        const __m256i mask = _mm256_loadu2_m128i(Bytes(kHigh.of[c].bytes), Bytes(kLow.of[c].bytes));
        const __m256i top = _mm256_shuffle_epi8(x, mask);
        s[c] = F::kFloat ? _mm256_castsi256_ps(top) : Scale(top);
      }
    }
  }

  // v[j]: samples 4j to 4j + 3 of the step in the lower half and the same of
  // its second four frames (4C samples on) in the upper half, converted.
  template <class F, uint32_t C>
  static void LoadStep(const uint8_t* p, Vec* v) {
    constexpr uint32_t kHalf = 4 * C * F::kWidth;  // bytes of four frames
    if constexpr (F::kWidth == 1) {
      // Each 16-byte window holds four vectors' samples.
      for (uint32_t k = 0; 4 * k < C; ++k) {
        const __m256i x = _mm256_loadu2_m128i(Bytes(p + kHalf + 16 * k), Bytes(p + 16 * k));
        for (uint32_t m = 0; m < 4 && 4 * k + m < C; ++m) v[4 * k + m] = Scale(TopOf8(x, m));
      }
    } else if constexpr (F::kWidth == 2) {
      // Each 16-byte window holds two vectors' samples.
      for (uint32_t k = 0; 2 * k < C; ++k) {
        const __m256i x = _mm256_loadu2_m128i(Bytes(p + kHalf + 16 * k), Bytes(p + 16 * k));
        v[2 * k] = Scale(TopOf16(x, 0));
        if (2 * k + 1 < C) v[2 * k + 1] = Scale(TopOf16(x, 1));
      }
    } else if constexpr (F::kWidth == 3) {
      for (uint32_t j = 0; j < C; ++j) {
        const __m256i x = _mm256_loadu2_m128i(Bytes(p + kHalf + 12 * j), Bytes(p + 12 * j));
        v[j] = Scale(_mm256_shuffle_epi8(
            x, _mm256_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9,  //
                                -128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9)));
      }
    } else {
      for (uint32_t j = 0; j < C; ++j) {
        const __m256i x = _mm256_loadu2_m128i(Bytes(p + kHalf + 16 * j), Bytes(p + 16 * j));
        const __m256i swapped = _mm256_shuffle_epi8(
            x, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        v[j] = F::kFloat ? _mm256_castsi256_ps(swapped) : Scale(swapped);
      }
    }
  }

 private:
  static const __m128i* Bytes(const uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
  // Integers at the top of 32-bit lanes to floats at full scale 1.0.
  static Vec Scale(__m256i top) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(top), _mm256_set1_ps(kScale32));
  }
  // Bytes 4m to 4m + 3 of each half, one to the top of each 32-bit lane.
  static __m256i TopOf8(__m256i x, uint32_t m) {
    const auto b = static_cast<char>(4 * m);
    const __m128i mask =
        _mm_setr_epi8(-128, -128, -128, b, -128, -128, -128, char(b + 1),  //
                      -128, -128, -128, char(b + 2), -128, -128, -128, char(b + 3));
    return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(mask));
  }
  // The 16-bit samples 4m to 4m + 3 of each half to the top of 32-bit lanes.
  static __m256i TopOf16(__m256i x, uint32_t m) {
    const auto b = static_cast<char>(8 * m);
    const __m128i mask = _mm_setr_epi8(-128, -128, char(b + 1), b, -128, -128, char(b + 3),
                                       char(b + 2), -128, -128, char(b + 5), char(b + 4),  //
                                       -128, -128, char(b + 7), char(b + 6));
    return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(mask));
  }
};

}  // namespace

KernelTable Avx2Kernels() { return MakeKernelTable<Avx2>(); }

}  // namespace aiff_bench::limit_kernels
