// The AVX2 kernels: eight samples, or eight frames, per step, each function
// compiled for AVX2 by its target. A split step carries its first four frames
// in the lower 128-bit half of each register and the next four in the upper
// half, so that every shuffle within the halves serves eight frames.
#include "audio/convert_x86.h"

#if AIFF_HAVE_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstring>

#include "audio/convert_portable.h"
#include "audio/kernel_plan.h"
#include "audio/kernel_steps.h"

namespace aiff::x86 {

// GCOVR_EXCL_BR_START (see kernel_plan.h)
template <>
struct VectorOps<32> {
  using V = __m256i;

  // ---- A split step's operations, as kernel_plan.h lists them.
  // The upper half from `half` bytes on: four frames further.
  AIFF_TARGET_AVX2 static void LoadWindow(V& v, const uint8_t* p, std::size_t half) {
    if (half == 16) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      return;
    }
    v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + half)), 1);
  }
  AIFF_TARGET_AVX2 static void LoadBoth(V& v, const uint8_t* p) {
    v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  AIFF_TARGET_AVX2 static void ShuffleBytes(V& out, const V& v, const int8_t* mask) {
    out = _mm256_shuffle_epi8(
        v, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
  }
  AIFF_TARGET_AVX2 static void ShuffleHalves(V& out, const V& v, const int8_t* mask) {
    out = _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)));
  }
  AIFF_TARGET_AVX2 static void OrInto(V& to, const V& v) { to = _mm256_or_si256(to, v); }
  template <int kImm>
  AIFF_TARGET_AVX2 static void Pick32(V& out, const V& a, const V& b) {
    out = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), kImm));
  }
  template <int kImm>
  AIFF_TARGET_AVX2 static void Pick64(V& out, const V& a, const V& b) {
    out = _mm256_castpd_si256(
        _mm256_shuffle_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), kImm | kImm << 2));
  }
  template <bool kHigh>
  AIFF_TARGET_AVX2 static void Unpack32(V& out, const V& a, const V& b) {
    out = kHigh ? _mm256_unpackhi_epi32(a, b) : _mm256_unpacklo_epi32(a, b);
  }
  template <bool kHigh>
  AIFF_TARGET_AVX2 static void Unpack64(V& out, const V& a, const V& b) {
    out = kHigh ? _mm256_unpackhi_epi64(a, b) : _mm256_unpacklo_epi64(a, b);
  }

  // ---- Finishing: lanes to floats, stored.
  template <Finish kFinish>
  AIFF_TARGET_AVX2 static void FinishAndStore(const V& lanes, float* out) {
    _mm256_storeu_ps(out, Finished<kFinish>(lanes));
  }
  template <Finish kFinish>
  AIFF_TARGET_AVX2 static __m256 Finished(V lanes) {
    if constexpr (kFinish == Finish::kFloat) return _mm256_castsi256_ps(lanes);
    if constexpr (kFinish == Finish::kOffset) {
      lanes = _mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u)));
    }
    return _mm256_mul_ps(_mm256_cvtepi32_ps(lanes), _mm256_set1_ps(kScale32));
  }

  // ---- Interleaved samples (ShuffleSamples). The shuffle works within each
  // 128-bit half. Samples of at most two bytes come from one 16-byte load
  // repeated in both halves, so the upper half takes samples 4 to 7 of it;
  // wider samples come from two loads, one per half, and each half takes its
  // first four.
  static constexpr uint32_t SampleReach(uint32_t width) {
    switch (width) {
      case 1:
        return 8;
      case 2:
        return 16;
      case 3:
        return 12 + 16;
      default:
        return 32;
    }
  }
  template <uint32_t kWidth>
  AIFF_TARGET_AVX2 static void LoadSamples(V& v, const uint8_t* p) {
    if constexpr (kWidth == 1) {
      v = _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    } else if constexpr (kWidth == 2) {
      v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else if constexpr (kWidth == 3) {
      v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    } else {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
  }
  template <uint32_t kWidth, bool kBig>
  AIFF_TARGET_AVX2 static void SampleMask(V& mask) {
    alignas(32) static constexpr std::array<int8_t, 32> kMask =
        BothHalves(LaneMask(kWidth, kBig, 0), LaneMask(kWidth, kBig, kWidth <= 2 ? 4 : 0));
    mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMask.data()));
  }
  AIFF_TARGET_AVX2 static void Shuffle(V& v, const V& mask) { v = _mm256_shuffle_epi8(v, mask); }

 private:
  static constexpr std::array<int8_t, 32> BothHalves(const std::array<int8_t, 16>& low,
                                                     const std::array<int8_t, 16>& high) {
    std::array<int8_t, 32> both{};
    for (std::size_t i = 0; i < 16; ++i) {
      both[i] = low[i];
      both[16 + i] = high[i];
    }
    return both;
  }
};
// GCOVR_EXCL_BR_STOP

namespace {

// Signed bytes widen to 32 bits in one instruction from memory, which leaves
// the shuffle unit free; v * 2^-7 is exact, as is the shuffle's result.
template <class Format>
AIFF_TARGET_AVX2 void WidenSignedBytes(const uint8_t* raw, float* out, uint32_t count) {
  const uint32_t head = HeadToAlign(out, count, 32);
  Format::kPortable(raw, out, head);
  raw += head;
  out += head;
  count -= head;
  const __m256 scale = _mm256_set1_ps(kScale8);
  auto step = [&](std::size_t i) AIFF_TARGET_AVX2 {
    const __m256i v =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i)));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
  };
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    step(i);
    step(i + 8);
    step(i + 16);
    step(i + 24);
  }
  for (; i + 8 <= count; i += 8) step(i);
  Format::kPortable(raw + i, out + i, static_cast<uint32_t>(count - i));
}

// Little-endian doubles round to the nearest float by the same rule as a
// scalar conversion (the rounding mode of the MXCSR register), four at a
// time.
template <class Format>
AIFF_TARGET_AVX2 void RoundDoubles(const uint8_t* raw, float* out, uint32_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t* p = raw + 8 * i;
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p))));
    _mm_storeu_ps(out + i + 4,
                  _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p + 32))));
    _mm_storeu_ps(out + i + 8,
                  _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p + 64))));
    _mm_storeu_ps(out + i + 12,
                  _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p + 96))));
  }
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(out + i,
                  _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(raw + 8 * i))));
  }
  Format::kPortable(raw + 8 * i, out + i, static_cast<uint32_t>(count - i));
}

// GCOVR_EXCL_BR_START (see kernel_plan.h)
// The AVX2 kernels of row kRow of kSampleFormats (MakeKernelSet).
template <std::size_t kRow>
struct Avx2Row {
  using Format = Row<kRow>;
  AIFF_TARGET_AVX2 static void Shuffle(const uint8_t* raw, float* out, uint32_t count) {
    ShuffleSamples<__m256i, Format>(raw, out, count);
  }
  template <uint32_t kChannels>
  AIFF_TARGET_AVX2 static void Split(const uint8_t* raw, float* const* out, uint32_t frames) {
    SplitFrames<__m256i, Format, kChannels>(raw, out, frames);
  }
  template <uint32_t kChannels>
  AIFF_TARGET_AVX2 static void Channel(const uint8_t* raw, float* out, uint32_t count) {
    ChannelFrames<__m256i, Format, kChannels>(raw, out, count);
  }
  // Big-endian doubles have no AVX2 converter.
  static constexpr Converter Convert() {
    if constexpr (Format::kWidth > 4 && Format::kBig) {
      return nullptr;
    } else if constexpr (Format::kWidth > 4) {
      return &RoundDoubles<Format>;
    } else if constexpr (Format::kWidth == 1 && Format::kFinish == Finish::kSigned) {
      return &WidenSignedBytes<Format>;
    } else if constexpr (Format::kWidth == 4 && !Format::kBig &&
                         Format::kFinish == Finish::kFloat) {
      return CopyFloats;
    } else {
      return &Shuffle;
    }
  }
};
// GCOVR_EXCL_BR_STOP

}  // namespace

constexpr KernelSets kAvx2Kernels = MakeKernelSets<Avx2Row>();

AIFF_TARGET_AVX2 void CopyStride2Avx2(const float* source, float* out, uint32_t count) {
  // Frames 0-1 and 4-5 go to the low and high halves of a, frames 2-3 and
  // 6-7 to those of b, so that one in-lane shuffle of the even floats of a
  // and b gives the eight samples in order.
  auto step = [](const float* s, float* o) AIFF_TARGET_AVX2 {
    const __m256 a =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s)), _mm_loadu_ps(s + 8), 1);
    const __m256 b =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + 4)), _mm_loadu_ps(s + 12), 1);
    _mm256_storeu_ps(o, _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  };
  const uint32_t head = HeadToAlign(out, count, 32);
  portable::CopyStrided(source, 2, out, head);
  source += 2 * std::size_t{head};
  out += head;
  count -= head;
  std::size_t i = 0;
  for (; i + 32 < count; i += 32) {
    step(source + 2 * i, out + i);
    step(source + 2 * i + 16, out + i + 8);
    step(source + 2 * i + 32, out + i + 16);
    step(source + 2 * i + 48, out + i + 24);
  }
  for (; i + 8 < count; i += 8) step(source + 2 * i, out + i);
  portable::CopyStrided(source + 2 * i, 2, out + i, static_cast<uint32_t>(count - i));
}

}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
