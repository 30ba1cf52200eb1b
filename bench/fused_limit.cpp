#include "fused_limit.h"

#include <immintrin.h>

#include <cstddef>

namespace aiff_bench {
namespace {

constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31

// Sample bytes, most significant first, to the top of 32-bit lanes.
inline float Scalar(const uint8_t* p, uint32_t width) {
  uint32_t u = 0;
  for (uint32_t b = 0; b < width; ++b) u |= uint32_t{p[b]} << (24 - 8 * b);
  return static_cast<float>(static_cast<int32_t>(u)) * kScale32;
}

__attribute__((target("avx2"))) void Fused16(const uint8_t* raw, float* left, float* right,
                                             uint32_t frames) {
  // Within each 128-bit half: four frames; left takes bytes 4m and 4m + 1.
  const __m256i to_left =
      _mm256_setr_epi8(-128, -128, 1, 0, -128, -128, 5, 4, -128, -128, 9, 8, -128, -128, 13, 12,  //
                       -128, -128, 1, 0, -128, -128, 5, 4, -128, -128, 9, 8, -128, -128, 13, 12);
  const __m256i to_right = _mm256_setr_epi8(
      -128, -128, 3, 2, -128, -128, 7, 6, -128, -128, 11, 10, -128, -128, 15, 14,  //
      -128, -128, 3, 2, -128, -128, 7, 6, -128, -128, 11, 10, -128, -128, 15, 14);
  const __m256 scale = _mm256_set1_ps(kScale32);
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 4 * i));
    _mm256_storeu_ps(left + i,
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, to_left)), scale));
    _mm256_storeu_ps(right + i,
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, to_right)), scale));
  }
  for (; i < frames; ++i) {
    left[i] = Scalar(raw + 4 * i, 2);
    right[i] = Scalar(raw + 4 * i + 2, 2);
  }
}

__attribute__((target("avx2"))) void Fused24(const uint8_t* raw, float* left, float* right,
                                             uint32_t frames) {
  // Each 128-bit half holds two frames (12 bytes): lanes L0 L1 R0 R1.
  const __m256i split =
      _mm256_setr_epi8(-128, 2, 1, 0, -128, 8, 7, 6, -128, 5, 4, 3, -128, 11, 10, 9,  //
                       -128, 2, 1, 0, -128, 8, 7, 6, -128, 5, 4, 3, -128, 11, 10, 9);
  const __m256 scale = _mm256_set1_ps(kScale32);
  auto four = [&](const uint8_t* p) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return _mm256_castps_pd(
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, split)), scale));
  };
  std::size_t i = 0;
  // Eight frames are 48 bytes; the second pair of loads reads 4 bytes past
  // them, so the loop stops one frame early.
  for (; i + 9 <= frames; i += 8) {
    const __m256d a = four(raw + 6 * i);       // L0 L1 R0 R1 | L2 L3 R2 R3
    const __m256d b = four(raw + 6 * i + 24);  // L4 L5 R4 R5 | L6 L7 R6 R7
    _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b),
                                                                      _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b),
                                                                       _MM_SHUFFLE(3, 1, 2, 0))));
  }
  for (; i < frames; ++i) {
    left[i] = Scalar(raw + 6 * i, 3);
    right[i] = Scalar(raw + 6 * i + 3, 3);
  }
}

}  // namespace

bool FusedLimitAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void ConvertStereoToChannels(const uint8_t* raw, uint32_t width, float* left, float* right,
                             uint32_t frames) {
  if (width == 2) return Fused16(raw, left, right, frames);
  Fused24(raw, left, right, frames);
}

}  // namespace aiff_bench
