#include "audio/convert_x86.h"

#if AIFF_HAVE_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstring>

#include "audio/convert_portable.h"

#define AIFF_TARGET_SSSE3 __attribute__((target("ssse3")))
#define AIFF_TARGET_AVX2 __attribute__((target("avx2")))

namespace aiff::x86 {
namespace {

constexpr float kScale8 = 0.0078125f;               // 2^-7
constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31
static_assert(kScale8 * 128.0f == 1.0f && kScale32 * 2147483648.0f == 1.0f);

using PortableConverter = void (*)(const uint8_t*, float*, uint32_t);

// What follows the shuffle: a signed integer scaled by 2^-31; the same after
// flipping the top bit (unsigned 8-bit, 128 being zero: u - 128 is the
// signed byte u ^ 0x80); or the bits kept as a float.
enum class Finish { kSigned, kOffset, kBits };

// Shuffle control for 4 samples of `width` bytes into 4 lanes of 32 bits.
// Lane m takes sample `first + m * step`; its lowest 4 - width bytes are
// cleared (index with the top bit set) and the sample's bytes follow in rising
// significance, so that the most significant byte is the lane's top byte.
constexpr std::array<int8_t, 16> LaneMask(uint32_t width, bool big, uint32_t first,
                                          uint32_t step = 1) {
  std::array<int8_t, 16> mask{};
  for (uint32_t m = 0; m < 4; ++m) {
    for (uint32_t j = 0; j < 4; ++j) {
      int32_t index = -128;
      if (j >= 4 - width) {
        const uint32_t significance = j - (4 - width);
        const uint32_t sample = first + m * step;
        index =
            static_cast<int32_t>(sample * width + (big ? width - 1 - significance : significance));
      }
      mask[4 * m + j] = static_cast<int8_t>(index);
    }
  }
  return mask;
}

constexpr std::array<int8_t, 32> BothHalves(const std::array<int8_t, 16>& low,
                                            const std::array<int8_t, 16>& high) {
  std::array<int8_t, 32> both{};
  for (std::size_t i = 0; i < 16; ++i) {
    both[i] = low[i];
    both[16 + i] = high[i];
  }
  return both;
}

template <uint32_t kWidth, bool kBig>
struct Masks {
  // SSSE3: four samples from the start of the loaded bytes.
  alignas(16) static constexpr std::array<int8_t, 16> k4 = LaneMask(kWidth, kBig, 0);
  // AVX2: the shuffle works within each 128-bit half. Samples of at most two
  // bytes come from one 16-byte load repeated in both halves, so the upper
  // half takes samples 4 to 7 of it; wider samples come from two loads, one
  // per half, and each half takes its first four.
  static constexpr bool kOneLoad = kWidth <= 2;
  alignas(32) static constexpr std::array<int8_t, 32> k8 = BothHalves(LaneMask(kWidth, kBig, 0),
                                                                      LaneMask(kWidth, kBig,
                                                                               kOneLoad ? 4 : 0));
  // AVX2 stereo, samples of at most two bytes: eight frames from one load
  // (16 bytes repeated in both halves for 1-byte samples, 32 bytes for
  // 2-byte ones); each channel's control takes every other sample, so that
  // its eight lanes come out in frame order.
  static constexpr uint32_t kHighFirst = kWidth == 1 ? 8 : 0;
  alignas(32) static constexpr std::array<int8_t, 32> kLeft =
      BothHalves(LaneMask(kWidth, kBig, 0, 2), LaneMask(kWidth, kBig, kHighFirst, 2));
  alignas(32) static constexpr std::array<int8_t, 32> kRight =
      BothHalves(LaneMask(kWidth, kBig, 1, 2), LaneMask(kWidth, kBig, kHighFirst + 1, 2));
  // SSSE3 stereo, samples of at most two bytes: four frames, each channel's
  // four samples from every other one.
  alignas(16) static constexpr std::array<int8_t, 16> kLeft4 = LaneMask(kWidth, kBig, 0, 2);
  alignas(16) static constexpr std::array<int8_t, 16> kRight4 = LaneMask(kWidth, kBig, 1, 2);
  // AVX2 split: each half takes the first four samples of its own load.
  alignas(32) static constexpr std::array<int8_t, 32> kSplit = BothHalves(LaneMask(kWidth, kBig, 0),
                                                                          LaneMask(kWidth, kBig,
                                                                                   0));
};

// Samples to convert one by one before `out` reaches a multiple of `bytes`,
// so that the vector stores do not straddle cache lines; at most `count`.
inline uint32_t HeadToAlign(const float* out, uint32_t count, std::size_t bytes) {
  const std::size_t offset = reinterpret_cast<uintptr_t>(out) % bytes;
  const std::size_t head =
      offset == 0 || offset % sizeof(float) != 0 ? 0 : (bytes - offset) / sizeof(float);
  return head < count ? static_cast<uint32_t>(head) : count;
}

// ---- SSSE3: four samples per step -----------------------------------------

// Bytes that one step reads from its start: at least the 4 * width it uses.
constexpr uint32_t ReachSsse3(uint32_t width) { return width <= 2 ? 4 * width : 16; }

template <uint32_t kWidth>
AIFF_TARGET_SSSE3 inline __m128i Load4(const uint8_t* p) {
  if constexpr (kWidth == 1) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (kWidth == 2) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <Finish kFinish>
AIFF_TARGET_SSSE3 inline __m128 Finish4(__m128i lanes) {
  if constexpr (kFinish == Finish::kBits) return _mm_castsi128_ps(lanes);
  if constexpr (kFinish == Finish::kOffset) {
    lanes = _mm_xor_si128(lanes, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  }
  return _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(kScale32));
}

template <Finish kFinish>
AIFF_TARGET_SSSE3 inline void Store4(__m128i lanes, float* out) {
  _mm_storeu_ps(out, Finish4<kFinish>(lanes));
}

template <uint32_t kWidth, bool kBig, Finish kFinish>
AIFF_TARGET_SSSE3 void ShuffleSsse3(const uint8_t* raw, float* out, uint32_t count,
                                    PortableConverter tail) {
  const uint32_t head = HeadToAlign(out, count, 16);
  tail(raw, out, head);
  raw += std::size_t{head} * kWidth;
  out += head;
  count -= head;
  const __m128i mask =
      _mm_load_si128(reinterpret_cast<const __m128i*>(Masks<kWidth, kBig>::k4.data()));
  const std::size_t bytes = std::size_t{count} * kWidth;
  constexpr std::size_t kReach = ReachSsse3(kWidth);
  std::size_t i = 0;
  for (; i * kWidth + 12 * kWidth + kReach <= bytes; i += 16) {
    const uint8_t* p = raw + i * kWidth;
    Store4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p), mask), out + i);
    Store4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p + 4 * kWidth), mask), out + i + 4);
    Store4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p + 8 * kWidth), mask), out + i + 8);
    Store4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p + 12 * kWidth), mask), out + i + 12);
  }
  for (; i * kWidth + kReach <= bytes; i += 4) {
    Store4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(raw + i * kWidth), mask), out + i);
  }
  tail(raw + i * kWidth, out + i, static_cast<uint32_t>(count - i));
}

// ---- AVX2: eight samples per step -----------------------------------------

constexpr uint32_t ReachAvx2(uint32_t width) {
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
AIFF_TARGET_AVX2 inline __m256i Load8(const uint8_t* p) {
  if constexpr (kWidth == 1) {
    return _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (kWidth == 2) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (kWidth == 3) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

template <Finish kFinish>
AIFF_TARGET_AVX2 inline __m256 Finish8(__m256i lanes) {
  if constexpr (kFinish == Finish::kBits) return _mm256_castsi256_ps(lanes);
  if constexpr (kFinish == Finish::kOffset) {
    lanes = _mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u)));
  }
  return _mm256_mul_ps(_mm256_cvtepi32_ps(lanes), _mm256_set1_ps(kScale32));
}

template <Finish kFinish>
AIFF_TARGET_AVX2 inline void Store8(__m256i lanes, float* out) {
  _mm256_storeu_ps(out, Finish8<kFinish>(lanes));
}

// `kShuffle` false: the bytes are already 32-bit little-endian integers.
template <uint32_t kWidth, bool kBig, Finish kFinish, bool kShuffle = true>
AIFF_TARGET_AVX2 void ShuffleAvx2(const uint8_t* raw, float* out, uint32_t count,
                                  PortableConverter tail) {
  const uint32_t head = HeadToAlign(out, count, 32);
  tail(raw, out, head);
  raw += std::size_t{head} * kWidth;
  out += head;
  count -= head;
  const __m256i mask =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(Masks<kWidth, kBig>::k8.data()));
  auto step = [&](const uint8_t* p, float* o) AIFF_TARGET_AVX2 {
    __m256i lanes = Load8<kWidth>(p);
    if constexpr (kShuffle) lanes = _mm256_shuffle_epi8(lanes, mask);
    Store8<kFinish>(lanes, o);
  };
  const std::size_t bytes = std::size_t{count} * kWidth;
  constexpr std::size_t kReach = ReachAvx2(kWidth);
  std::size_t i = 0;
  for (; i * kWidth + 24 * kWidth + kReach <= bytes; i += 32) {
    const uint8_t* p = raw + i * kWidth;
    step(p, out + i);
    step(p + 8 * kWidth, out + i + 8);
    step(p + 16 * kWidth, out + i + 16);
    step(p + 24 * kWidth, out + i + 24);
  }
  for (; i * kWidth + kReach <= bytes; i += 8) step(raw + i * kWidth, out + i);
  tail(raw + i * kWidth, out + i, static_cast<uint32_t>(count - i));
}

// ---- AVX2 stereo: eight frames per step, straight into two channels -------

// The 64-bit pairs a b c d of `pairs` as a c b d.
AIFF_TARGET_AVX2 inline __m256 InPairOrder(__m256 pairs) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0)));
}

template <uint32_t kWidth, bool kBig, Finish kFinish>
AIFF_TARGET_AVX2 void StereoAvx2(const uint8_t* raw, float* left, float* right, uint32_t frames,
                                 PortableConverter tail) {
  const std::size_t bytes = std::size_t{frames} * 2 * kWidth;
  std::size_t i = 0;
  if constexpr (kWidth <= 2) {
    using M = Masks<kWidth, kBig>;
    const __m256i to_left = _mm256_load_si256(reinterpret_cast<const __m256i*>(M::kLeft.data()));
    const __m256i to_right = _mm256_load_si256(reinterpret_cast<const __m256i*>(M::kRight.data()));
    auto step = [&](const uint8_t* p, std::size_t at) AIFF_TARGET_AVX2 {
      __m256i v;
      if constexpr (kWidth == 1) {
        v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      } else {
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      }
      _mm256_storeu_ps(left + at, Finish8<kFinish>(_mm256_shuffle_epi8(v, to_left)));
      _mm256_storeu_ps(right + at, Finish8<kFinish>(_mm256_shuffle_epi8(v, to_right)));
    };
    for (; (i + 16) * 2 * kWidth <= bytes; i += 16) {
      step(raw + i * 2 * kWidth, i);
      step(raw + (i + 8) * 2 * kWidth, i + 8);
    }
    for (; (i + 8) * 2 * kWidth <= bytes; i += 8) step(raw + i * 2 * kWidth, i);
  } else {
    // Sixteen samples as two vectors in sample order, L0 R0 ... L3 R3 and
    // L4 R4 ... L7 R7; the even lanes of both go left, the odd ones right.
    // An in-lane shuffle gathers them as L0 L1 L4 L5 | L2 L3 L6 L7, and a
    // cross-lane permutation of its 64-bit pairs puts them in order.
    const __m256i mask =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(Masks<kWidth, kBig>::k8.data()));
    constexpr std::size_t kReach = 8 * kWidth + ReachAvx2(kWidth);
    for (; i * 2 * kWidth + kReach <= bytes; i += 8) {
      const uint8_t* p = raw + i * 2 * kWidth;
      const __m256 a = Finish8<kFinish>(_mm256_shuffle_epi8(Load8<kWidth>(p), mask));
      const __m256 b = Finish8<kFinish>(_mm256_shuffle_epi8(Load8<kWidth>(p + 8 * kWidth), mask));
      _mm256_storeu_ps(left + i, InPairOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
      _mm256_storeu_ps(right + i, InPairOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
  }
  for (; i < frames; ++i) {
    tail(raw + 2 * i * kWidth, left + i, 1);
    tail(raw + (2 * i + 1) * kWidth, right + i, 1);
  }
}

// ---- Split: frames of kChannels channels straight into kChannels buffers ---
//
// The channels of a frame are taken four at a time, a group: one 16-byte load
// from the group's first sample and the four-sample shuffle give its samples
// as four 32-bit lanes. Four frames' lanes of one group, transposed as a 4x4
// matrix, are four channels' samples in frame order. The AVX2 kernel carries
// frames k and k + 4 in the two halves of each register, so that the same
// in-lane transpose leaves eight frames of a channel in order. A group past
// the last channel loads the next frame's samples, which are never stored.

// Rows a b c d (one frame each) to columns (one channel each), in place.
AIFF_TARGET_SSSE3 inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab_low = _mm_unpacklo_epi32(a, b);
  const __m128i cd_low = _mm_unpacklo_epi32(c, d);
  const __m128i ab_high = _mm_unpackhi_epi32(a, b);
  const __m128i cd_high = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab_low, cd_low);
  b = _mm_unpackhi_epi64(ab_low, cd_low);
  c = _mm_unpacklo_epi64(ab_high, cd_high);
  d = _mm_unpackhi_epi64(ab_high, cd_high);
}

AIFF_TARGET_AVX2 inline void Transpose4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i ab_low = _mm256_unpacklo_epi32(a, b);
  const __m256i cd_low = _mm256_unpacklo_epi32(c, d);
  const __m256i ab_high = _mm256_unpackhi_epi32(a, b);
  const __m256i cd_high = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(ab_low, cd_low);
  b = _mm256_unpackhi_epi64(ab_low, cd_low);
  c = _mm256_unpacklo_epi64(ab_high, cd_high);
  d = _mm256_unpackhi_epi64(ab_high, cd_high);
}

// The frames that the vector steps leave, sample by sample.
template <uint32_t kWidth, uint32_t kChannels, PortableConverter kTail>
inline void SplitTail(const uint8_t* raw, float* const* out, std::size_t first, uint32_t frames) {
  for (std::size_t i = first; i < frames; ++i) {
    for (uint32_t c = 0; c < kChannels; ++c)
      kTail(raw + (i * kChannels + c) * kWidth, out[c] + i, 1);
  }
}

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail, uint32_t kChannels>
AIFF_TARGET_SSSE3 void SplitSsse3(const uint8_t* raw, float* const* out, uint32_t frames) {
  constexpr uint32_t kGroups = (kChannels + 3) / 4;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  // A step reads 16 bytes from the last group of its fourth frame.
  constexpr std::size_t kReach = 3 * kFrameBytes + (kGroups - 1) * 4 * kWidth + 16;
  const __m128i mask =
      _mm_load_si128(reinterpret_cast<const __m128i*>(Masks<kWidth, kBig>::k4.data()));
  const std::size_t bytes = std::size_t{frames} * kFrameBytes;
  std::size_t i = 0;
  for (; i * kFrameBytes + kReach <= bytes; i += 4) {
    for (uint32_t g = 0; g < kGroups; ++g) {
      const uint8_t* p = raw + i * kFrameBytes + std::size_t{g} * 4 * kWidth;
      auto load = [&](std::size_t frame) AIFF_TARGET_SSSE3 {
        return _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + frame * kFrameBytes)), mask);
      };
      __m128i lanes[4] = {load(0), load(1), load(2), load(3)};
      Transpose4(lanes[0], lanes[1], lanes[2], lanes[3]);
      for (uint32_t j = 0; j < 4 && 4 * g + j < kChannels; ++j) {
        Store4<kFinish>(lanes[j], out[4 * g + j] + i);
      }
    }
  }
  SplitTail<kWidth, kChannels, kTail>(raw, out, i, frames);
}

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail, uint32_t kChannels>
AIFF_TARGET_AVX2 void SplitAvx2(const uint8_t* raw, float* const* out, uint32_t frames) {
  constexpr uint32_t kGroups = (kChannels + 3) / 4;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  // A step reads 16 bytes from the last group of its eighth frame.
  constexpr std::size_t kReach = 7 * kFrameBytes + (kGroups - 1) * 4 * kWidth + 16;
  const __m256i mask =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(Masks<kWidth, kBig>::kSplit.data()));
  const std::size_t bytes = std::size_t{frames} * kFrameBytes;
  std::size_t i = 0;
  for (; i * kFrameBytes + kReach <= bytes; i += 8) {
    for (uint32_t g = 0; g < kGroups; ++g) {
      const uint8_t* p = raw + i * kFrameBytes + std::size_t{g} * 4 * kWidth;
      auto load = [&](std::size_t frame) AIFF_TARGET_AVX2 {
        const __m128i low =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + frame * kFrameBytes));
        const __m128i high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (frame + 4) * kFrameBytes));
        return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                                   mask);
      };
      __m256i lanes[4] = {load(0), load(1), load(2), load(3)};
      Transpose4(lanes[0], lanes[1], lanes[2], lanes[3]);
      for (uint32_t j = 0; j < 4 && 4 * g + j < kChannels; ++j) {
        Store8<kFinish>(lanes[j], out[4 * g + j] + i);
      }
    }
  }
  SplitTail<kWidth, kChannels, kTail>(raw, out, i, frames);
}

// ---- SSSE3 stereo: four frames per step, straight into two channels -------

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail>
AIFF_TARGET_SSSE3 void StereoSsse3(const uint8_t* raw, float* const* out, uint32_t frames) {
  float* left = out[0];
  float* right = out[1];
  const std::size_t bytes = std::size_t{frames} * 2 * kWidth;
  std::size_t i = 0;
  if constexpr (kWidth <= 2) {
    // Four frames are 8 or 16 bytes: one load, one shuffle per channel.
    using M = Masks<kWidth, kBig>;
    const __m128i to_left = _mm_load_si128(reinterpret_cast<const __m128i*>(M::kLeft4.data()));
    const __m128i to_right = _mm_load_si128(reinterpret_cast<const __m128i*>(M::kRight4.data()));
    for (; (i + 4) * 2 * kWidth <= bytes; i += 4) {
      const __m128i v = Load4<2 * kWidth>(raw + i * 2 * kWidth);
      Store4<kFinish>(_mm_shuffle_epi8(v, to_left), left + i);
      Store4<kFinish>(_mm_shuffle_epi8(v, to_right), right + i);
    }
  } else {
    // Two loads of two frames each, L0 R0 L1 R1 and L2 R2 L3 R3; the even
    // lanes of both go left, the odd ones right.
    const __m128i mask =
        _mm_load_si128(reinterpret_cast<const __m128i*>(Masks<kWidth, kBig>::k4.data()));
    constexpr std::size_t kReach = 4 * kWidth + 16;
    for (; i * 2 * kWidth + kReach <= bytes; i += 4) {
      const uint8_t* p = raw + i * 2 * kWidth;
      const __m128 a = Finish4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p), mask));
      const __m128 b = Finish4<kFinish>(_mm_shuffle_epi8(Load4<kWidth>(p + 4 * kWidth), mask));
      _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
  SplitTail<kWidth, 2, kTail>(raw, out, i, frames);
}

void ConvertSignedInt8Ssse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<1, false, Finish::kSigned>(raw, out, count, portable::ConvertSignedInt8);
}
void ConvertUnsignedInt8Ssse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<1, false, Finish::kOffset>(raw, out, count, portable::ConvertUnsignedInt8);
}
void ConvertInt16LittleSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<2, false, Finish::kSigned>(raw, out, count, portable::ConvertInt16Little);
}
void ConvertInt24LittleSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<3, false, Finish::kSigned>(raw, out, count, portable::ConvertInt24Little);
}
void ConvertInt16BigSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<2, true, Finish::kSigned>(raw, out, count, portable::ConvertInt16Big);
}
void ConvertInt24BigSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<3, true, Finish::kSigned>(raw, out, count, portable::ConvertInt24Big);
}
void ConvertInt32BigSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<4, true, Finish::kSigned>(raw, out, count, portable::ConvertInt32Big);
}
void ConvertFloat32BigSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleSsse3<4, true, Finish::kBits>(raw, out, count, portable::ConvertFloat32Big);
}

// Signed bytes widen to 32 bits in one instruction from memory, which leaves
// the shuffle unit free; v * 2^-7 is exact, as is the shuffle's result.
AIFF_TARGET_AVX2 void ConvertSignedInt8Avx2(const uint8_t* raw, float* out, uint32_t count) {
  const uint32_t head = HeadToAlign(out, count, 32);
  portable::ConvertSignedInt8(raw, out, head);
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
  portable::ConvertSignedInt8(raw + i, out + i, static_cast<uint32_t>(count - i));
}
void ConvertUnsignedInt8Avx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<1, false, Finish::kOffset>(raw, out, count, portable::ConvertUnsignedInt8);
}
void ConvertInt16LittleAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<2, false, Finish::kSigned>(raw, out, count, portable::ConvertInt16Little);
}
void ConvertInt24LittleAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<3, false, Finish::kSigned>(raw, out, count, portable::ConvertInt24Little);
}
void ConvertInt32LittleAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<4, false, Finish::kSigned, false>(raw, out, count, portable::ConvertInt32Little);
}
void ConvertInt16BigAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<2, true, Finish::kSigned>(raw, out, count, portable::ConvertInt16Big);
}
void ConvertInt24BigAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<3, true, Finish::kSigned>(raw, out, count, portable::ConvertInt24Big);
}
void ConvertInt32BigAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<4, true, Finish::kSigned>(raw, out, count, portable::ConvertInt32Big);
}
void ConvertFloat32BigAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ShuffleAvx2<4, true, Finish::kBits>(raw, out, count, portable::ConvertFloat32Big);
}

// Doubles round to the nearest float by the same rule as a scalar
// conversion (the rounding mode of the MXCSR register), four at a time.
AIFF_TARGET_AVX2 void ConvertFloat64LittleAvx2(const uint8_t* raw, float* out, uint32_t count) {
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
  portable::ConvertFloat64Little(raw + 8 * i, out + i, static_cast<uint32_t>(count - i));
}

// On a little-endian machine the bytes already are the floats.
void CopyFloat32Little(const uint8_t* raw, float* out, uint32_t count) {
  if (count != 0) std::memcpy(out, raw, std::size_t{count} * sizeof(float));
}

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail>
void StereoSplitAvx2(const uint8_t* raw, float* const* out, uint32_t frames) {
  StereoAvx2<kWidth, kBig, kFinish>(raw, out[0], out[1], frames, kTail);
}

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail>
constexpr FormatKernels Ssse3Set(Converter convert) {
  return {
      convert,
      {nullptr, nullptr, StereoSsse3<kWidth, kBig, kFinish, kTail>,
       SplitSsse3<kWidth, kBig, kFinish, kTail, 3>, SplitSsse3<kWidth, kBig, kFinish, kTail, 4>,
       SplitSsse3<kWidth, kBig, kFinish, kTail, 5>, SplitSsse3<kWidth, kBig, kFinish, kTail, 6>,
       SplitSsse3<kWidth, kBig, kFinish, kTail, 7>, SplitSsse3<kWidth, kBig, kFinish, kTail, 8>}};
}

template <uint32_t kWidth, bool kBig, Finish kFinish, PortableConverter kTail>
constexpr FormatKernels Avx2Set(Converter convert) {
  return {convert,
          {nullptr, nullptr, StereoSplitAvx2<kWidth, kBig, kFinish, kTail>,
           SplitAvx2<kWidth, kBig, kFinish, kTail, 3>, SplitAvx2<kWidth, kBig, kFinish, kTail, 4>,
           SplitAvx2<kWidth, kBig, kFinish, kTail, 5>, SplitAvx2<kWidth, kBig, kFinish, kTail, 6>,
           SplitAvx2<kWidth, kBig, kFinish, kTail, 7>, SplitAvx2<kWidth, kBig, kFinish, kTail, 8>}};
}

}  // namespace

bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The 32-bit little-endian codes need no SSSE3 converter: the portable loop
// vectorises with the baseline instructions already. Doubles have no split
// kernels; their frames go through the tile.
constexpr FormatKernels kSignedInt8Ssse3 =
    Ssse3Set<1, false, Finish::kSigned, portable::ConvertSignedInt8>(ConvertSignedInt8Ssse3);
constexpr FormatKernels kUnsignedInt8Ssse3 =
    Ssse3Set<1, false, Finish::kOffset, portable::ConvertUnsignedInt8>(ConvertUnsignedInt8Ssse3);
constexpr FormatKernels kInt16LittleSsse3 =
    Ssse3Set<2, false, Finish::kSigned, portable::ConvertInt16Little>(ConvertInt16LittleSsse3);
constexpr FormatKernels kInt24LittleSsse3 =
    Ssse3Set<3, false, Finish::kSigned, portable::ConvertInt24Little>(ConvertInt24LittleSsse3);
constexpr FormatKernels kInt32LittleSsse3 =
    Ssse3Set<4, false, Finish::kSigned, portable::ConvertInt32Little>(nullptr);
constexpr FormatKernels kFloat32LittleSsse3 =
    Ssse3Set<4, false, Finish::kBits, portable::ConvertFloat32Little>(CopyFloat32Little);
constexpr FormatKernels kFloat64LittleSsse3 = {nullptr, {}};
constexpr FormatKernels kInt16BigSsse3 =
    Ssse3Set<2, true, Finish::kSigned, portable::ConvertInt16Big>(ConvertInt16BigSsse3);
constexpr FormatKernels kInt24BigSsse3 =
    Ssse3Set<3, true, Finish::kSigned, portable::ConvertInt24Big>(ConvertInt24BigSsse3);
constexpr FormatKernels kInt32BigSsse3 =
    Ssse3Set<4, true, Finish::kSigned, portable::ConvertInt32Big>(ConvertInt32BigSsse3);
constexpr FormatKernels kFloat32BigSsse3 =
    Ssse3Set<4, true, Finish::kBits, portable::ConvertFloat32Big>(ConvertFloat32BigSsse3);

constexpr FormatKernels kSignedInt8Avx2 =
    Avx2Set<1, false, Finish::kSigned, portable::ConvertSignedInt8>(ConvertSignedInt8Avx2);
constexpr FormatKernels kUnsignedInt8Avx2 =
    Avx2Set<1, false, Finish::kOffset, portable::ConvertUnsignedInt8>(ConvertUnsignedInt8Avx2);
constexpr FormatKernels kInt16LittleAvx2 =
    Avx2Set<2, false, Finish::kSigned, portable::ConvertInt16Little>(ConvertInt16LittleAvx2);
constexpr FormatKernels kInt24LittleAvx2 =
    Avx2Set<3, false, Finish::kSigned, portable::ConvertInt24Little>(ConvertInt24LittleAvx2);
constexpr FormatKernels kInt32LittleAvx2 =
    Avx2Set<4, false, Finish::kSigned, portable::ConvertInt32Little>(ConvertInt32LittleAvx2);
constexpr FormatKernels kFloat32LittleAvx2 =
    Avx2Set<4, false, Finish::kBits, portable::ConvertFloat32Little>(CopyFloat32Little);
constexpr FormatKernels kFloat64LittleAvx2 = {ConvertFloat64LittleAvx2, {}};
constexpr FormatKernels kInt16BigAvx2 =
    Avx2Set<2, true, Finish::kSigned, portable::ConvertInt16Big>(ConvertInt16BigAvx2);
constexpr FormatKernels kInt24BigAvx2 =
    Avx2Set<3, true, Finish::kSigned, portable::ConvertInt24Big>(ConvertInt24BigAvx2);
constexpr FormatKernels kInt32BigAvx2 =
    Avx2Set<4, true, Finish::kSigned, portable::ConvertInt32Big>(ConvertInt32BigAvx2);
constexpr FormatKernels kFloat32BigAvx2 =
    Avx2Set<4, true, Finish::kBits, portable::ConvertFloat32Big>(ConvertFloat32BigAvx2);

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
