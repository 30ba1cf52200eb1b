// The limit's kernels, written once over the vector operations of LimitOps.
// Included only by the two files that build the kernel tables, each compiled
// for its instruction set; everything here has internal linkage, so the two
// copies never meet.
//
// A kernel takes four frames at a time in SSSE3 and eight in AVX2. The C
// channels of four frames are 4C samples in file order; they are loaded and
// converted into C vectors of four floats, and a few shuffles within 128-bit
// lanes turn those into one vector of four frames per channel. AVX2 does the
// same in both halves of its registers at once: the lower half holds the
// first four frames of a step, the upper half the next four, so that the
// same shuffles leave eight frames of one channel in order. Narrow samples
// are loaded 16 bytes at a time and spread over several vectors; layouts
// whose four frames fit in 16 bytes skip the shuffles, each channel's
// samples going from the bytes to its lanes by one byte shuffle. No step
// needs a buffer or a copy per channel; no byte past the frames given is
// read.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fused_kernels.h"

namespace aiff_bench::limit_kernels {
namespace {

// The sample encodings, big-endian in the file.
struct Int8 {
  static constexpr uint32_t kWidth = 1;
  static constexpr bool kFloat = false;
};
struct Int16 {
  static constexpr uint32_t kWidth = 2;
  static constexpr bool kFloat = false;
};
struct Int24 {
  static constexpr uint32_t kWidth = 3;
  static constexpr bool kFloat = false;
};
struct Int32 {
  static constexpr uint32_t kWidth = 4;
  static constexpr bool kFloat = false;
};
struct Float32 {
  static constexpr uint32_t kWidth = 4;
  static constexpr bool kFloat = true;
};

// Integers are placed at the top of a 32-bit lane and scaled by 2^-31, so
// that full scale of every width is 1.0; the products are exact.
constexpr float kScale32 = 0x1p-31f;

inline int32_t LoadBytes4(const uint8_t* p) {
  int32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Layouts whose four frames take at most 16 bytes: each channel's samples
// go from the bytes read straight to their lanes with one byte shuffle.
template <uint32_t C, class F>
constexpr bool kDirect = (C * F::kWidth) <= 4;

// A byte-shuffle mask per channel: lane i of channel c's mask takes sample
// (first + i, c) of a window of bytes that starts with frame 0, its first
// byte at the top of the lane and zeros below the sample's bytes.
struct ByteMask {
  uint8_t bytes[16];  // 0x80: a zero byte
};
template <uint32_t C>
struct ChannelMasks {
  ByteMask of[C];
};
template <uint32_t C, class F>
constexpr ChannelMasks<C> MakeChannelMasks(uint32_t first) {
  ChannelMasks<C> masks{};
  for (uint32_t c = 0; c < C; ++c) {
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t d = 0; d < 4; ++d) {
        const uint32_t from_top = 3 - d;
        masks.of[c].bytes[4 * i + d] =
            from_top < F::kWidth
                ? static_cast<uint8_t>(((first + i) * C + c) * F::kWidth + from_top)
                : uint8_t{0x80};
      }
    }
  }
  return masks;
}

// The vector types of a step of kFrames frames.
template <uint32_t kFrames>
struct LimitVectors;
template <>
struct LimitVectors<4> {
  using Vec = __m128;
  using Int = __m128i;
};
template <>
struct LimitVectors<8> {
  using Vec = __m256;
  using Int = __m256i;
};

// The limit's vector operations for steps of kStepFrames frames: four in the
// 128-bit registers of SSSE3, or eight in the 256-bit ones of AVX2, the
// first four frames in the lower half of each register and the next four in
// the upper half. The file of each kernel table (fused_limit_ssse3.cpp,
// fused_limit_avx2.cpp) is compiled for its instruction set and uses only
// its own.
template <uint32_t kStepFrames>
struct LimitOps {
  static constexpr uint32_t kFrames = kStepFrames;
  static_assert(kFrames == 4 || kFrames == 8);
  static constexpr bool kAvx2 = kFrames == 8;
  using Vec = typename LimitVectors<kFrames>::Vec;
  using Int = typename LimitVectors<kFrames>::Int;

  template <int kImm>
  static Vec ShufflePs(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_shuffle_ps(a, b, kImm);
    } else {
      return _mm_shuffle_ps(a, b, kImm);
    }
  }
  // kImm is _mm_shuffle_pd's choice of two, made in each half.
  template <int kImm>
  static Vec ShufflePd(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_castpd_ps(
          _mm256_shuffle_pd(_mm256_castps_pd(a), _mm256_castps_pd(b), kImm | kImm << 2));
    } else {
      return _mm_castpd_ps(_mm_shuffle_pd(_mm_castps_pd(a), _mm_castps_pd(b), kImm));
    }
  }
  static Vec UnpackLoPs(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_unpacklo_ps(a, b);
    } else {
      return _mm_unpacklo_ps(a, b);
    }
  }
  static Vec UnpackHiPs(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_unpackhi_ps(a, b);
    } else {
      return _mm_unpackhi_ps(a, b);
    }
  }
  static Vec UnpackLoPd(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
    } else {
      return _mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
    }
  }
  static Vec UnpackHiPd(Vec a, Vec b) {
    if constexpr (kAvx2) {
      return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
    } else {
      return _mm_castpd_ps(_mm_unpackhi_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
    }
  }
  static void Store(float* p, Vec v) {
    if constexpr (kAvx2) {
      _mm256_storeu_ps(p, v);
    } else {
      _mm_storeu_ps(p, v);
    }
  }

  // Bytes that a step reads past its end.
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
    if constexpr (kAvx2 && kGroup == 4) {
      // Eight signed bytes widen to 32 bits in one instruction.
      s[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(Bytes(p)))),
                           _mm256_set1_ps(0x1p-7f));
    } else {
      // Eight frames in 16 bytes (AVX2): both halves see the same window.
      static constexpr ChannelMasks<C> kLow = MakeChannelMasks<C, F>(0);
      static constexpr ChannelMasks<C> kHigh = MakeChannelMasks<C, F>(kAvx2 && kGroup == 8 ? 4 : 0);
      const Int x = LoadGroup<kGroup>(p);
      for (uint32_t c = 0; c < C; ++c) {
        const Int top = ShuffleHalves(x, kLow.of[c], kHigh.of[c]);
        s[c] = F::kFloat ? AsFloat(top) : Scale(top);
      }
    }
  }

  // v[j]: samples 4j to 4j + 3 of the step, converted (for AVX2, the same
  // of its second four frames, 4C samples on, in the upper half).
  template <class F, uint32_t C>
  static void LoadStep(const uint8_t* p, Vec* v) {
    constexpr uint32_t kHalf = 4 * C * F::kWidth;  // bytes of four frames
    if constexpr (F::kWidth == 1) {
      // Each 16-byte window holds four vectors' samples.
      for (uint32_t k = 0; 4 * k < C; ++k) {
        const Int x = LoadHalves(p + 16 * k, p + kHalf + 16 * k);
        for (uint32_t m = 0; m < 4 && 4 * k + m < C; ++m) {
          v[4 * k + m] = Scale(TopOf8(x, m));
        }
      }
    } else if constexpr (F::kWidth == 2) {
      // Each 16-byte window holds two vectors' samples.
      for (uint32_t k = 0; 2 * k < C; ++k) {
        const Int x = LoadHalves(p + 16 * k, p + kHalf + 16 * k);
        v[2 * k] = Scale(TopOf16(x, 0));
        if (2 * k + 1 < C) v[2 * k + 1] = Scale(TopOf16(x, 1));
      }
    } else if constexpr (F::kWidth == 3) {
      for (uint32_t j = 0; j < C; ++j) {
        v[j] = Scale(Shuffle(LoadHalves(p + 12 * j, p + kHalf + 12 * j),
                             InEachHalf<-128, 2, 1, 0, -128, 5, 4, 3,  //
                                        -128, 8, 7, 6, -128, 11, 10, 9>()));
      }
    } else {
      for (uint32_t j = 0; j < C; ++j) {
        const Int swapped =
            Shuffle(LoadHalves(p + 16 * j, p + kHalf + 16 * j),
                    InEachHalf<3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12>());
        v[j] = F::kFloat ? AsFloat(swapped) : Scale(swapped);
      }
    }
  }

 private:
  static const __m128i* Bytes(const uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
  // Sixteen bytes at `low`, and for AVX2 sixteen at `high` in the upper half.
  static Int LoadHalves(const uint8_t* low, const uint8_t* high) {
    if constexpr (kAvx2) {
      return _mm256_loadu2_m128i(Bytes(high), Bytes(low));
    } else {
      (void)high;
      return _mm_loadu_si128(Bytes(low));
    }
  }
  // The bytes of four frames (for AVX2, eight) that take `group` bytes.
  template <uint32_t kGroup>
  static Int LoadGroup(const uint8_t* p) {
    if constexpr (kAvx2 && kGroup == 8) {
      return _mm256_broadcastsi128_si256(_mm_loadu_si128(Bytes(p)));
    } else if constexpr (kAvx2 && kGroup == 16) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else if constexpr (kAvx2) {
      return LoadHalves(p, p + kGroup);
    } else if constexpr (kGroup == 4) {
      return _mm_cvtsi32_si128(LoadBytes4(p));
    } else if constexpr (kGroup == 8) {
      return _mm_loadl_epi64(Bytes(p));
    } else {
      return _mm_loadu_si128(Bytes(p));
    }
  }
  // A byte shuffle of the lower half by `low` and of the upper by `high`.
  static Int ShuffleHalves(Int x, const ByteMask& low, const ByteMask& high) {
    if constexpr (kAvx2) {
      return _mm256_shuffle_epi8(x, _mm256_loadu2_m128i(Bytes(high.bytes), Bytes(low.bytes)));
    } else {
      (void)high;
      return _mm_shuffle_epi8(x, _mm_loadu_si128(Bytes(low.bytes)));
    }
  }
  static Int Shuffle(Int x, Int mask) {
    if constexpr (kAvx2) {
      return _mm256_shuffle_epi8(x, mask);
    } else {
      return _mm_shuffle_epi8(x, mask);
    }
  }
  // A byte-shuffle control of the 16 bytes kMask in each half.
  template <char... kMask>
  static Int InEachHalf() {
    if constexpr (kAvx2) {
      return _mm256_setr_epi8(kMask..., kMask...);
    } else {
      return _mm_setr_epi8(kMask...);
    }
  }
  static Vec AsFloat(Int top) {
    if constexpr (kAvx2) {
      return _mm256_castsi256_ps(top);
    } else {
      return _mm_castsi128_ps(top);
    }
  }
  // Integers at the top of 32-bit lanes to floats at full scale 1.0.
  static Vec Scale(Int top) {
    if constexpr (kAvx2) {
      return _mm256_mul_ps(_mm256_cvtepi32_ps(top), _mm256_set1_ps(kScale32));
    } else {
      return _mm_mul_ps(_mm_cvtepi32_ps(top), _mm_set1_ps(kScale32));
    }
  }
  // Bytes 4m to 4m + 3 of each half, one to the top of each 32-bit lane.
  static Int TopOf8(Int x, uint32_t m) {
    const auto b = static_cast<char>(4 * m);
    const __m128i mask =
        _mm_setr_epi8(-128, -128, -128, b, -128, -128, -128, char(b + 1),  //
                      -128, -128, -128, char(b + 2), -128, -128, -128, char(b + 3));
    if constexpr (kAvx2) {
      return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(mask));
    } else {
      return _mm_shuffle_epi8(x, mask);
    }
  }
  // The 16-bit samples 4m to 4m + 3 of each half to the top of 32-bit lanes.
  static Int TopOf16(Int x, uint32_t m) {
    const auto b = static_cast<char>(8 * m);
    const __m128i mask = _mm_setr_epi8(-128, -128, char(b + 1), b, -128, -128, char(b + 3),
                                       char(b + 2), -128, -128, char(b + 5), char(b + 4),  //
                                       -128, -128, char(b + 7), char(b + 6));
    if constexpr (kAvx2) {
      return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(mask));
    } else {
      return _mm_shuffle_epi8(x, mask);
    }
  }
};

// Four frames of C channels, v[0] to v[C - 1] in file order (in each 128-bit
// half), into out[c], four frames of channel c.
template <class Ops, uint32_t C>
inline void Split(const typename Ops::Vec* v, typename Ops::Vec* out) {
  using Vec = typename Ops::Vec;
  // Four vectors of one frame each into four of one channel each.
  auto transpose = [](Vec a, Vec b, Vec c, Vec d, Vec* o) {
    const Vec ab_low = Ops::UnpackLoPs(a, b);
    const Vec ab_high = Ops::UnpackHiPs(a, b);
    const Vec cd_low = Ops::UnpackLoPs(c, d);
    const Vec cd_high = Ops::UnpackHiPs(c, d);
    o[0] = Ops::UnpackLoPd(ab_low, cd_low);
    o[1] = Ops::UnpackHiPd(ab_low, cd_low);
    o[2] = Ops::UnpackLoPd(ab_high, cd_high);
    o[3] = Ops::UnpackHiPd(ab_high, cd_high);
  };
  if constexpr (C == 1) {
    out[0] = v[0];
  } else if constexpr (C == 2) {
    // L0 R0 L1 R1, L2 R2 L3 R3.
    out[0] = Ops::template ShufflePs<_MM_SHUFFLE(2, 0, 2, 0)>(v[0], v[1]);
    out[1] = Ops::template ShufflePs<_MM_SHUFFLE(3, 1, 3, 1)>(v[0], v[1]);
  } else if constexpr (C == 3) {
    // a0 b0 c0 a1, b1 c1 a2 b2, c2 a3 b3 c3.
    const Vec a23 = Ops::template ShufflePs<_MM_SHUFFLE(1, 1, 2, 2)>(v[1], v[2]);
    out[0] = Ops::template ShufflePs<_MM_SHUFFLE(2, 0, 3, 0)>(v[0], a23);
    const Vec b01 = Ops::template ShufflePs<_MM_SHUFFLE(0, 0, 1, 1)>(v[0], v[1]);
    const Vec b23 = Ops::template ShufflePs<_MM_SHUFFLE(2, 2, 3, 3)>(v[1], v[2]);
    out[1] = Ops::template ShufflePs<_MM_SHUFFLE(2, 0, 2, 0)>(b01, b23);
    const Vec c01 = Ops::template ShufflePs<_MM_SHUFFLE(1, 1, 2, 2)>(v[0], v[1]);
    const Vec c23 = Ops::template ShufflePs<_MM_SHUFFLE(3, 3, 0, 0)>(v[2], v[2]);
    out[2] = Ops::template ShufflePs<_MM_SHUFFLE(2, 0, 2, 0)>(c01, c23);
  } else if constexpr (C == 4) {
    transpose(v[0], v[1], v[2], v[3], out);
  } else if constexpr (C == 6) {
    // Taken as pairs of channels (64 bits), the four frames are three pairs
    // each: pair p of frame k is pair 3k + p of the twelve, two per vector.
    // Gather each pair's frames 0 and 1, then 2 and 3, and split the pair.
    auto pair = [](Vec frames01, Vec frames23, Vec* o) {
      o[0] = Ops::template ShufflePs<_MM_SHUFFLE(2, 0, 2, 0)>(frames01, frames23);
      o[1] = Ops::template ShufflePs<_MM_SHUFFLE(3, 1, 3, 1)>(frames01, frames23);
    };
    pair(Ops::template ShufflePd<2>(v[0], v[1]), Ops::template ShufflePd<2>(v[3], v[4]), out);
    pair(Ops::template ShufflePd<1>(v[0], v[2]), Ops::template ShufflePd<1>(v[3], v[5]), out + 2);
    pair(Ops::template ShufflePd<2>(v[1], v[2]), Ops::template ShufflePd<2>(v[4], v[5]), out + 4);
  } else if constexpr (C == 8) {
    // Frame k is v[2k] (channels 0 to 3) and v[2k + 1] (4 to 7).
    transpose(v[0], v[2], v[4], v[6], out);
    transpose(v[1], v[3], v[5], v[7], out + 4);
  } else {
    static_assert(C == 1, "no split for this channel count");
  }
}

// Ops::LoadDirect fills one vector per channel from one step of frames, or
// Ops::LoadStep C vectors in file order for Split; either may read up to
// Ops::kOverRead<F, C> bytes past the step. The last frames, which leave no
// room for that, go through a copy padded with zeros.
template <class Ops, uint32_t C, class F>
void Kernel(const uint8_t* raw, float* const* out, uint32_t frames) {
  using Vec = typename Ops::Vec;
  constexpr uint32_t kFrames = Ops::kFrames;
  constexpr uint32_t kFrameBytes = C * F::kWidth;
  constexpr uint32_t kStepBytes = kFrames * kFrameBytes;
  constexpr uint32_t kOverRead = Ops::template kOverRead<F, C>;
  auto step = [](const uint8_t* p, float* const* o, uint32_t at) {
    Vec s[C];
    if constexpr (kDirect<C, F>) {
      Ops::template LoadDirect<F, C>(p, s);
    } else {
      Vec v[C];
      Ops::template LoadStep<F, C>(p, v);
      Split<Ops, C>(v, s);
    }
    for (uint32_t c = 0; c < C; ++c) Ops::Store(o[c] + at, s[c]);
  };
  const uint64_t bytes = uint64_t{frames} * kFrameBytes;
  const uint64_t room = bytes < kOverRead ? 0 : (bytes - kOverRead) / kFrameBytes;
  const auto vector_frames = static_cast<uint32_t>(room - room % kFrames);
  float* o[C];
  for (uint32_t c = 0; c < C; ++c) o[c] = out[c];
  uint32_t i = 0;
  // Short steps run several to a loop turn.
  constexpr uint32_t kUnroll = kStepBytes >= 64 ? 1 : 64 / kStepBytes;
  for (; i + kUnroll * kFrames <= vector_frames; i += kUnroll * kFrames) {
    for (uint32_t u = 0; u < kUnroll; ++u) {
      step(raw + std::size_t{i + u * kFrames} * kFrameBytes, o, i + u * kFrames);
    }
  }
  for (; i < vector_frames; i += kFrames) step(raw + std::size_t{i} * kFrameBytes, o, i);
  while (i < frames) {
    const uint32_t n = frames - i < kFrames ? frames - i : kFrames;
    uint8_t padded[kStepBytes + kOverRead] = {};
    std::memcpy(padded, raw + std::size_t{i} * kFrameBytes, std::size_t{n} * kFrameBytes);
    float converted[C][kFrames];
    float* to[C];
    for (uint32_t c = 0; c < C; ++c) to[c] = converted[c];
    step(padded, to, 0);
    for (uint32_t c = 0; c < C; ++c) std::memcpy(o[c] + i, converted[c], n * sizeof(float));
    i += n;
  }
}

template <class Ops, uint32_t C, class F>
constexpr KernelEntry Entry() {
  return {C, F::kWidth, F::kFloat, &Kernel<Ops, C, F>};
}

// The layouts the limit has kernels for.
template <class Ops>
KernelTable MakeKernelTable() {
  static constexpr KernelEntry kEntries[] = {
      Entry<Ops, 1, Int8>(),  Entry<Ops, 1, Int16>(),   Entry<Ops, 1, Int24>(),
      Entry<Ops, 1, Int32>(), Entry<Ops, 1, Float32>(),  //
      Entry<Ops, 2, Int8>(),  Entry<Ops, 2, Int16>(),   Entry<Ops, 2, Int24>(),
      Entry<Ops, 2, Int32>(), Entry<Ops, 2, Float32>(),  //
      Entry<Ops, 3, Int8>(),  Entry<Ops, 3, Int16>(),   Entry<Ops, 3, Int24>(),
      Entry<Ops, 3, Int32>(), Entry<Ops, 3, Float32>(),  //
      Entry<Ops, 4, Int8>(),  Entry<Ops, 4, Int16>(),   Entry<Ops, 4, Int24>(),
      Entry<Ops, 4, Int32>(), Entry<Ops, 4, Float32>(),  //
      Entry<Ops, 6, Int8>(),  Entry<Ops, 6, Int16>(),   Entry<Ops, 6, Int24>(),
      Entry<Ops, 6, Int32>(), Entry<Ops, 6, Float32>(),  //
      Entry<Ops, 8, Int8>(),  Entry<Ops, 8, Int16>(),   Entry<Ops, 8, Int24>(),
      Entry<Ops, 8, Int32>(), Entry<Ops, 8, Float32>(),
  };
  return {kEntries, sizeof kEntries / sizeof kEntries[0]};
}

}  // namespace
}  // namespace aiff_bench::limit_kernels
