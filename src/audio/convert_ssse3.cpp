// The SSSE3 kernels: four samples, or four frames, per step, each function
// compiled for SSSE3 by its target; and the SSE2 copy of stereo floats,
// which every x86-64 processor runs.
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
struct VectorOps<16> {
  using V = __m128i;

  // ---- A split step's operations, as kernel_plan.h lists them.
  AIFF_TARGET_SSSE3 static void LoadWindow(V& v, const uint8_t* p, std::size_t) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  AIFF_TARGET_SSSE3 static void ShuffleBytes(V& out, const V& v, const int8_t* mask) {
    out = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
  }
  AIFF_TARGET_SSSE3 static void OrInto(V& to, const V& v) { to = _mm_or_si128(to, v); }
  template <int kImm>
  AIFF_TARGET_SSSE3 static void Pick32(V& out, const V& a, const V& b) {
    out = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kImm));
  }
  template <int kImm>
  AIFF_TARGET_SSSE3 static void Pick64(V& out, const V& a, const V& b) {
    out = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), kImm));
  }
  template <bool kHigh>
  AIFF_TARGET_SSSE3 static void Unpack32(V& out, const V& a, const V& b) {
    out = kHigh ? _mm_unpackhi_epi32(a, b) : _mm_unpacklo_epi32(a, b);
  }
  template <bool kHigh>
  AIFF_TARGET_SSSE3 static void Unpack64(V& out, const V& a, const V& b) {
    out = kHigh ? _mm_unpackhi_epi64(a, b) : _mm_unpacklo_epi64(a, b);
  }

  // ---- Finishing: lanes to floats, stored.
  template <Finish kFinish>
  AIFF_TARGET_SSSE3 static void FinishAndStore(const V& lanes, float* out) {
    _mm_storeu_ps(out, Finished<kFinish>(lanes));
  }
  template <Finish kFinish>
  AIFF_TARGET_SSSE3 static __m128 Finished(V lanes) {
    if constexpr (kFinish == Finish::kFloat) return _mm_castsi128_ps(lanes);
    if constexpr (kFinish == Finish::kOffset) {
      lanes = _mm_xor_si128(lanes, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
    }
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(kScale32));
  }

  // ---- Interleaved samples (ShuffleSamples).
  // Bytes that a step reads from its start: at least the 4 * width it uses.
  static constexpr uint32_t SampleReach(uint32_t width) { return width <= 2 ? 4 * width : 16; }
  template <uint32_t kWidth>
  AIFF_TARGET_SSSE3 static void LoadSamples(V& v, const uint8_t* p) {
    if constexpr (kWidth == 1) {
      int32_t bytes;
      std::memcpy(&bytes, p, sizeof bytes);
      v = _mm_cvtsi32_si128(bytes);
    } else if constexpr (kWidth == 2) {
      v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
  }
  template <uint32_t kWidth, bool kBig>
  AIFF_TARGET_SSSE3 static void SampleMask(V& mask) {
    alignas(16) static constexpr std::array<int8_t, 16> kMask = LaneMask(kWidth, kBig, 0);
    mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask.data()));
  }
  AIFF_TARGET_SSSE3 static void Shuffle(V& v, const V& mask) { v = _mm_shuffle_epi8(v, mask); }
};

namespace {

// The SSSE3 kernels of row kRow of kSampleFormats (MakeKernelSet).
template <std::size_t kRow>
struct Ssse3Row {
  using Format = Row<kRow>;
  AIFF_TARGET_SSSE3 static void Shuffle(const uint8_t* raw, float* out, uint32_t count) {
    ShuffleSamples<__m128i, Format>(raw, out, count);
  }
  template <uint32_t kChannels>
  AIFF_TARGET_SSSE3 static void Split(const uint8_t* raw, float* const* out, uint32_t frames) {
    SplitFrames<__m128i, Format, kChannels>(raw, out, frames);
  }
  template <uint32_t kChannels>
  AIFF_TARGET_SSSE3 static void Channel(const uint8_t* raw, float* out, uint32_t count) {
    ChannelFrames<__m128i, Format, kChannels>(raw, out, count);
  }
  // Doubles have no SSSE3 converter. 4-byte little-endian integers need none:
  // the portable loop vectorises with the baseline instructions already.
  static constexpr Converter Convert() {
    if constexpr (Format::kWidth > 4) {
      return nullptr;
    } else if constexpr (Format::kWidth == 4 && !Format::kBig) {
      return Format::kFinish == Finish::kFloat ? CopyFloats : nullptr;
    } else {
      return &Shuffle;
    }
  }
};
// GCOVR_EXCL_BR_STOP

}  // namespace

constexpr KernelSets kSsse3Kernels = MakeKernelSets<Ssse3Row>();

// Reads source[0 .. 2 * count - 2] only: a step reads one float past the
// last it uses, so the steps stop while a frame is left for the scalar loop.
void CopyStride2Sse2(const float* source, float* out, uint32_t count) {
  std::size_t i = 0;
  for (; i + 4 < count; i += 4) {
    const __m128 a = _mm_loadu_ps(source + 2 * i);
    const __m128 b = _mm_loadu_ps(source + 2 * i + 4);
    _mm_storeu_ps(out + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  portable::CopyStrided(source + 2 * i, 2, out + i, static_cast<uint32_t>(count - i));
}

}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
