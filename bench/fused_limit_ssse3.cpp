// The limit's kernels in SSSE3: four frames a step. The build compiles this
// file alone with -mssse3.
#include <immintrin.h>

#include "fused_kernel_templates.h"

namespace aiff_bench::limit_kernels {
namespace {

struct Ssse3 {
  using Vec = __m128;
  static constexpr uint32_t kFrames = 4;

  template <int kImm>
  static Vec ShufflePs(Vec a, Vec b) {
    return _mm_shuffle_ps(a, b, kImm);
  }
  template <int kImm>
  static Vec ShufflePd(Vec a, Vec b) {
    return _mm_castpd_ps(_mm_shuffle_pd(_mm_castps_pd(a), _mm_castps_pd(b), kImm));
  }
  static Vec UnpackLoPs(Vec a, Vec b) { return _mm_unpacklo_ps(a, b); }
  static Vec UnpackHiPs(Vec a, Vec b) { return _mm_unpackhi_ps(a, b); }
  static Vec UnpackLoPd(Vec a, Vec b) {
    return _mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
  }
  static Vec UnpackHiPd(Vec a, Vec b) {
    return _mm_castpd_ps(_mm_unpackhi_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
  }
  static void Store(float* p, Vec v) { _mm_storeu_ps(p, v); }

  // Bytes that a step of four frames reads past its end.
  template <class F, uint32_t C>
  static constexpr uint32_t kOverRead = kDirect<C, F>    ? (C* F::kWidth == 3 ? 4 : 0)
                                        : F::kWidth == 1 ? 16 * ((C + 3) / 4) - 4 * C
                                        : F::kWidth == 2 ? 16 * ((C + 1) / 2) - 8 * C
                                        : F::kWidth == 3 ? 4
                                                         : 0;

  // One vector per channel, each sample shuffled from the bytes read
  // straight to its lane.
  template <class F, uint32_t C>
  static void LoadDirect(const uint8_t* p, Vec* s) {
    constexpr uint32_t kGroup = 4 * C * F::kWidth;  // bytes of four frames
    static constexpr ChannelMasks<C> kMasks = MakeChannelMasks<C, F>(0);
    __m128i x;
    if constexpr (kGroup == 4) {
      x = _mm_cvtsi32_si128(LoadBytes4(p));
    } else if constexpr (kGroup == 8) {
      x = _mm_loadl_epi64(Bytes(p));
    } else {
      x = _mm_loadu_si128(Bytes(p));
    }
    for (uint32_t c = 0; c < C; ++c) {
      const __m128i top = _mm_shuffle_epi8(x, _mm_loadu_si128(Bytes(kMasks.of[c].bytes)));
      s[c] = F::kFloat ? _mm_castsi128_ps(top) : Scale(top);
    }
  }

  // v[j]: samples 4j to 4j + 3 of the step, converted.
  template <class F, uint32_t C>
  static void LoadStep(const uint8_t* p, Vec* v) {
    if constexpr (F::kWidth == 1) {
      for (uint32_t k = 0; 4 * k < C; ++k) {
        const __m128i x = _mm_loadu_si128(Bytes(p + 16 * k));
        for (uint32_t m = 0; m < 4 && 4 * k + m < C; ++m) v[4 * k + m] = Scale(TopOf8(x, m));
      }
    } else if constexpr (F::kWidth == 2) {
      for (uint32_t k = 0; 2 * k < C; ++k) {
        const __m128i x = _mm_loadu_si128(Bytes(p + 16 * k));
        v[2 * k] = Scale(TopOf16(x, 0));
        if (2 * k + 1 < C) v[2 * k + 1] = Scale(TopOf16(x, 1));
      }
    } else if constexpr (F::kWidth == 3) {
      for (uint32_t j = 0; j < C; ++j) {
        v[j] = Scale(_mm_shuffle_epi8(_mm_loadu_si128(Bytes(p + 12 * j)),
                                      _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3,  //
                                                    -128, 8, 7, 6, -128, 11, 10, 9)));
      }
    } else {
      for (uint32_t j = 0; j < C; ++j) {
        const __m128i swapped =
            _mm_shuffle_epi8(_mm_loadu_si128(Bytes(p + 16 * j)),
                             _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        v[j] = F::kFloat ? _mm_castsi128_ps(swapped) : Scale(swapped);
      }
    }
  }

 private:
  static const __m128i* Bytes(const uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
  // Integers at the top of 32-bit lanes to floats at full scale 1.0.
  static Vec Scale(__m128i top) { return _mm_mul_ps(_mm_cvtepi32_ps(top), _mm_set1_ps(kScale32)); }
  // Bytes 4m to 4m + 3, one to the top of each 32-bit lane.
  static __m128i TopOf8(__m128i x, uint32_t m) {
    const auto b = static_cast<char>(4 * m);
    return _mm_shuffle_epi8(
        x, _mm_setr_epi8(-128, -128, -128, b, -128, -128, -128, char(b + 1), -128, -128, -128,
                         char(b + 2), -128, -128, -128, char(b + 3)));
  }
  // The 16-bit samples 4m to 4m + 3 to the top of 32-bit lanes.
  static __m128i TopOf16(__m128i x, uint32_t m) {
    const auto b = static_cast<char>(8 * m);
    return _mm_shuffle_epi8(
        x, _mm_setr_epi8(-128, -128, char(b + 1), b, -128, -128, char(b + 3), char(b + 2), -128,
                         -128, char(b + 5), char(b + 4), -128, -128, char(b + 7), char(b + 6)));
  }
};

}  // namespace

KernelTable Ssse3Kernels() { return MakeKernelTable<Ssse3>(); }

}  // namespace aiff_bench::limit_kernels
