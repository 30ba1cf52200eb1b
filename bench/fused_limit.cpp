#include "fused_limit.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

// The one spelling of the compiler's per-function instruction set; callers
// check FusedLimitAvailable() first.
#define AIFF_BENCH_AVX2 __attribute__((target("avx2")))

namespace aiff_bench {
namespace {

constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31

// Sample bytes, most significant first, to the top of 32-bit lanes.
inline float Scalar(const uint8_t* p, uint32_t width) {
  uint32_t u = 0;
  for (uint32_t b = 0; b < width; ++b) u |= uint32_t{p[b]} << (24 - 8 * b);
  return static_cast<float>(static_cast<int32_t>(u)) * kScale32;
}

inline float ScalarFloat(const uint8_t* p) {
  const uint32_t u = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline float ScalarSample(const uint8_t* p, const FrameLayout& layout) {
  return layout.fl32 ? ScalarFloat(p) : Scalar(p, layout.width);
}

AIFF_BENCH_AVX2 void FusedMono8(const uint8_t* raw, float* out, uint32_t frames) {
  const __m256 scale = _mm256_set1_ps(0.0078125f);  // 2^-7
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i v =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i)));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
  }
  for (; i < frames; ++i) out[i] = Scalar(raw + i, 1);
}

// 32-bit samples: each 32-byte load holds four frames; the bytes of each
// lane are reversed, and the even lanes of two loads go left, the odd right.
template <bool kFloat>
AIFF_BENCH_AVX2 void Fused32(const uint8_t* raw, float* left, float* right, uint32_t frames) {
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                        3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256 scale = _mm256_set1_ps(kScale32);
  auto load = [&](const uint8_t* p) AIFF_BENCH_AVX2 {
    const __m256i v =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), swap);
    if constexpr (kFloat) return _mm256_castsi256_ps(v);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale);
  };
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 a = load(raw + 8 * i);       // L0 R0 L1 R1 | L2 R2 L3 R3
    const __m256 b = load(raw + 8 * i + 32);  // L4 R4 L5 R5 | L6 R6 L7 R7
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l),
                                                                      _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r),
                                                                       _MM_SHUFFLE(3, 1, 2, 0))));
  }
  for (; i < frames; ++i) {
    left[i] = kFloat ? ScalarFloat(raw + 8 * i) : Scalar(raw + 8 * i, 4);
    right[i] = kFloat ? ScalarFloat(raw + 8 * i + 4) : Scalar(raw + 8 * i + 4, 4);
  }
}

// Any channel count: runs of frames converted into a small buffer, 24-bit
// samples eight per step as in Fused24, the others one by one, then each
// channel copied out; `kChannels` fixes the count at compile time (0: not),
// so that the copies unroll.
template <uint32_t kChannels>
AIFF_BENCH_AVX2 void FusedTile(const FrameLayout& layout, const uint8_t* raw, float* const* out,
                               uint32_t frames) {
  constexpr uint32_t kTileSamples = 2048;
  alignas(32) float tile[kTileSamples];
  const uint32_t channels = kChannels != 0 ? kChannels : layout.channels;
  const uint32_t tile_frames = kTileSamples / channels;
  const __m256i split =
      _mm256_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9,  //
                       -128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9);
  const __m256 scale = _mm256_set1_ps(kScale32);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < tile_frames ? frames - done : tile_frames;
    const uint8_t* p = raw + std::size_t{done} * channels * layout.width;
    const std::size_t samples = std::size_t{n} * channels;
    std::size_t i = 0;
    if (layout.width == 3 && !layout.fl32) {
      // Each step reads 28 bytes for its 24.
      for (; (i + 8) * 3 + 4 <= samples * 3; i += 8) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i + 12)), 1);
        _mm256_store_ps(tile + i,
                        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, split)), scale));
      }
    }
    for (; i < samples; ++i) tile[i] = ScalarSample(p + i * layout.width, layout);
    for (uint32_t c = 0; c < channels; ++c) {
      float* o = out[c] + done;
      for (uint32_t k = 0; k < n; ++k) o[k] = tile[std::size_t{k} * channels + c];
    }
    done += n;
  }
}

AIFF_BENCH_AVX2 void Fused16(const uint8_t* raw, float* left, float* right, uint32_t frames) {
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

AIFF_BENCH_AVX2 void Fused24(const uint8_t* raw, float* left, float* right, uint32_t frames) {
  // Each 128-bit half holds two frames (12 bytes): lanes L0 L1 R0 R1.
  const __m256i split =
      _mm256_setr_epi8(-128, 2, 1, 0, -128, 8, 7, 6, -128, 5, 4, 3, -128, 11, 10, 9,  //
                       -128, 2, 1, 0, -128, 8, 7, 6, -128, 5, 4, 3, -128, 11, 10, 9);
  const __m256 scale = _mm256_set1_ps(kScale32);
  auto four = [&](const uint8_t* p) AIFF_BENCH_AVX2 {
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

void ConvertToChannels(const FrameLayout& layout, const uint8_t* raw, float* const* out,
                       uint32_t frames) {
  if (layout.channels == 1 && layout.width == 1) return FusedMono8(raw, out[0], frames);
  if (layout.channels == 2) {
    if (layout.fl32) return Fused32<true>(raw, out[0], out[1], frames);
    if (layout.width == 2) return Fused16(raw, out[0], out[1], frames);
    if (layout.width == 3) return Fused24(raw, out[0], out[1], frames);
    if (layout.width == 4) return Fused32<false>(raw, out[0], out[1], frames);
  }
  if (layout.channels == 6) return FusedTile<6>(layout, raw, out, frames);
  FusedTile<0>(layout, raw, out, frames);
}

}  // namespace aiff_bench
