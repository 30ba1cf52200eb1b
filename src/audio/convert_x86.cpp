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

// The split and one-channel kernels below are templates with one instance
// per code, channel count and instruction set (260 in all). gcov counts the
// branches of each instance apart, and most of them test the instance's own
// constants (its step's reach, its channel count), so that one arm is out of
// reach of any input in that instance; the coverage report leaves their
// branches out and counts their lines. split_kernel_test.cpp runs every
// instance at every length around its steps instead.
// GCOVR_EXCL_BR_START
// Runs a kernel's step of kStep frames over `frames` frames, a step at
// frame i reading kReach bytes from raw + i * kFrameBytes, of which no more
// than `bytes` may be read. Whole steps run while they fit; the frames left
// go through one step that ends at the last frame, overlapping steps done
// (its frames get the same bits again), where it fits, else through steps
// over a copy of the last bytes padded with zeros.
template <uint32_t kOutputs, uint32_t kStep, std::size_t kFrameBytes, std::size_t kReach,
          class Step>
__attribute__((always_inline)) inline void RunSteps(const uint8_t* raw, std::size_t bytes,
                                                    float* const* out, uint32_t frames, Step step) {
  // A copy of the pointers, which the stores cannot change.
  float* o[kOutputs];
  for (uint32_t c = 0; c < kOutputs; ++c) o[c] = out[c];
  std::size_t i = 0;
  // Steps of fewer than 64 bytes run several to a turn of the loop.
  constexpr std::size_t kUnroll = kStep * kFrameBytes >= 64 ? 1 : 64 / (kStep * kFrameBytes);
  constexpr std::size_t kTurn = kUnroll * kStep;
  if constexpr (kUnroll > 1) {
    for (; i + kTurn <= frames && (i + kTurn - kStep) * kFrameBytes + kReach <= bytes; i += kTurn) {
      for (std::size_t u = 0; u < kTurn; u += kStep) step(raw + (i + u) * kFrameBytes, o, i + u);
    }
  }
  for (; i + kStep <= frames && i * kFrameBytes + kReach <= bytes; i += kStep) {
    step(raw + i * kFrameBytes, o, i);
  }
  if (i == frames) return;
  if (frames >= kStep && (frames - kStep) * kFrameBytes + kReach <= bytes) {
    step(raw + (frames - kStep) * kFrameBytes, o, frames - kStep);
    return;
  }
  for (; i < frames; i += kStep) {
    alignas(32) uint8_t padded[kReach] = {};
    const std::size_t from = i * kFrameBytes;
    std::memcpy(padded, raw + from, bytes - from < kReach ? bytes - from : kReach);
    alignas(32) float lanes[kOutputs][kStep];
    float* to[kOutputs];
    for (uint32_t c = 0; c < kOutputs; ++c) to[c] = lanes[c];
    step(padded, to, 0);
    const std::size_t n = frames - i < kStep ? frames - i : kStep;
    for (uint32_t c = 0; c < kOutputs; ++c) std::memcpy(o[c] + i, lanes[c], n * sizeof(float));
  }
}

// ---- Split: frames of 2 to 8 channels straight into a buffer per channel --
//
// A step takes four frames (SSSE3) or eight (AVX2, which carries frames
// k + 4 in the upper half of each register, read from four frames further
// on, so that every shuffle within the halves serves eight frames). Its
// samples are first gathered into items, vectors of four 32-bit lanes with
// each sample's bytes at the top of its lane, most significant first: a few
// 16-byte windows of the step's bytes are loaded, each placed so that every
// sample lies wholly inside one of them, and an item is the OR of one byte
// shuffle per window that holds any of its samples. The items are then
// arranged into one vector per channel, which is converted and stored. What
// the items hold is a choice of arrangement:
//   kByChannel  one item per channel, its four frames' samples; nothing to
//               arrange, but a channel's samples may lie in a window each;
//   kInOrder    items of four samples in file order, a window holding one
//               or more of them whole, arranged by shuffles made for 2, 3,
//               4, 6 and 8 channels;
//   kByGroup    one item per frame and group of four channels, transposed
//               as a 4x4 matrix per group.
// Each layout takes the arrangement with the fewest operations (Best
// Arrangement). A kernel for one channel of a mono stream is the same with
// a single item, that channel's samples.
enum class Arrangement { kByChannel, kInOrder, kByGroup };

// The most items a step gathers (a channel's each, or two groups of four
// frames), and the most windows (one per sample).
constexpr uint32_t kMaxItems = kMaxSplitChannels;
constexpr uint32_t kMaxWindows = 4 * kMaxSplitChannels;

// The samples of a step of four frames that each item takes: the byte
// offset from the step's start of lane m's sample, or -1 for a lane that
// stays zero.
struct Items {
  uint32_t count = 0;
  int32_t at[kMaxItems][4] = {};
  uint32_t end = 0;  // bytes from the step's start to the end of its last sample
};

constexpr Items SplitItems(Arrangement arrangement, uint32_t width, uint32_t channels) {
  Items items{};
  const uint32_t frame = width * channels;
  items.end = 4 * frame;
  auto offset = [&](uint32_t k, uint32_t c) { return static_cast<int32_t>(k * frame + c * width); };
  switch (arrangement) {
    case Arrangement::kByChannel:
      items.count = channels;
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t k = 0; k < 4; ++k) items.at[c][k] = offset(k, c);
      }
      break;
    case Arrangement::kInOrder:
      items.count = channels;
      for (uint32_t j = 0; j < channels; ++j) {
        for (uint32_t m = 0; m < 4; ++m) items.at[j][m] = static_cast<int32_t>((4 * j + m) * width);
      }
      break;
    case Arrangement::kByGroup:
      // Item 4g + k: channels 4g to 4g + 3 of frame k.
      items.count = 4 * ((channels + 3) / 4);
      for (uint32_t g = 0; 4 * g < channels; ++g) {
        for (uint32_t k = 0; k < 4; ++k) {
          for (uint32_t m = 0; m < 4; ++m) {
            items.at[4 * g + k][m] = 4 * g + m < channels ? offset(k, 4 * g + m) : -1;
          }
        }
      }
      break;
  }
  return items;
}

// One channel's four samples, counted from its first.
constexpr Items ChannelItems(uint32_t width, uint32_t channels) {
  Items items{};
  items.count = 1;
  for (uint32_t k = 0; k < 4; ++k) items.at[0][k] = static_cast<int32_t>(k * width * channels);
  items.end = 3 * width * channels + width;
  return items;
}

struct WindowPlan {
  uint32_t items = 0;
  uint32_t windows = 0;
  uint32_t start[kMaxWindows] = {};  // each window's first byte, from the step's start
  uint32_t reach = 0;                // bytes that a step reads from its start
  // Item i is the OR of uses[i] shuffles: of window window[i][u] by the
  // byte shuffle mask[i][u], which clears the lanes of other windows.
  uint32_t uses[kMaxItems] = {};
  uint32_t window[kMaxItems][4] = {};
  int8_t mask[kMaxItems][4][16] = {};
};

// Windows go first where an item fits in one (at the item's first sample),
// then in order of the samples still outside every window. A window that
// would run past the step's last sample is moved back to end there, so that
// a step whose samples span 16 bytes or more reads nothing after them.
constexpr WindowPlan MakeWindowPlan(const Items& items, uint32_t width, bool big) {
  WindowPlan plan{};
  plan.items = items.count;
  auto holds = [&](uint32_t w, int32_t at) {
    return at >= 0 && plan.start[w] <= static_cast<uint32_t>(at) &&
           static_cast<uint32_t>(at) + width <= plan.start[w] + 16;
  };
  auto add = [&](uint32_t first) {
    const uint32_t start = first;
    plan.start[plan.windows++] = start;
    if (start + 16 > plan.reach) plan.reach = start + 16;
  };
  for (uint32_t i = 0; i < items.count; ++i) {
    int32_t low = -1;
    uint32_t high = 0;
    for (int32_t at : items.at[i]) {
      if (at < 0) continue;
      if (low < 0 || at < low) low = at;
      if (static_cast<uint32_t>(at) + width > high) high = static_cast<uint32_t>(at) + width;
    }
    if (high - static_cast<uint32_t>(low) > 16) continue;
    bool held = false;
    for (uint32_t w = 0; w < plan.windows && !held; ++w) {
      held = true;
      for (int32_t at : items.at[i]) held = held && (at < 0 || holds(w, at));
    }
    if (!held) add(static_cast<uint32_t>(low));
  }
  for (uint32_t next = 0;;) {
    // The lowest sample at or after `next` that no window holds.
    int32_t first = -1;
    for (uint32_t i = 0; i < items.count; ++i) {
      for (int32_t at : items.at[i]) {
        if (at < static_cast<int32_t>(next) || (first >= 0 && at >= first)) continue;
        bool held = false;
        for (uint32_t w = 0; w < plan.windows; ++w) held = held || holds(w, at);
        if (!held) first = at;
      }
    }
    if (first < 0) break;
    add(static_cast<uint32_t>(first));
    next = static_cast<uint32_t>(first);
  }
  for (uint32_t i = 0; i < items.count; ++i) {
    // A window that holds the whole item serves it alone.
    for (uint32_t w = 0; w < plan.windows && plan.uses[i] == 0; ++w) {
      bool whole = true;
      for (int32_t at : items.at[i]) whole = whole && (at < 0 || holds(w, at));
      if (!whole) continue;
      plan.window[i][0] = w;
      for (int8_t& byte : plan.mask[i][0]) byte = -128;
      plan.uses[i] = 1;
    }
    for (uint32_t m = 0; m < 4; ++m) {
      const int32_t at = items.at[i][m];
      if (at < 0) continue;
      // A window this item already takes from, else the first that holds
      // the sample.
      uint32_t use = 0;
      while (use < plan.uses[i] && !holds(plan.window[i][use], at)) ++use;
      if (use == plan.uses[i]) {
        uint32_t w = 0;
        while (!holds(w, at)) ++w;
        plan.window[i][use] = w;
        for (int8_t& byte : plan.mask[i][use]) byte = -128;
        ++plan.uses[i];
      }
      const uint32_t from = static_cast<uint32_t>(at) - plan.start[plan.window[i][use]];
      for (uint32_t j = 4 - width; j < 4; ++j) {
        const uint32_t significance = j - (4 - width);
        plan.mask[i][use][4 * m + j] =
            static_cast<int8_t>(from + (big ? width - 1 - significance : significance));
      }
    }
  }
  // An item with no sample (none is made so) would still need one shuffle.
  for (uint32_t i = 0; i < items.count; ++i) {
    if (plan.uses[i] == 0) {
      plan.uses[i] = 1;
      for (int8_t& byte : plan.mask[i][0]) byte = -128;
    }
  }
  return plan;
}

template <uint32_t kWidth, bool kBig, uint32_t kChannels, Arrangement kArrangement>
struct SplitPlan {
  static constexpr WindowPlan kPlan =
      MakeWindowPlan(SplitItems(kArrangement, kWidth, kChannels), kWidth, kBig);
};

template <uint32_t kWidth, bool kBig, uint32_t kChannels>
struct ChannelPlan {
  static constexpr WindowPlan kPlan = MakeWindowPlan(ChannelItems(kWidth, kChannels), kWidth, kBig);
};

// Vector operations per step, each counted once: the upper halves' loads
// (AVX2), the shuffles and ORs that gather the items, and the arranging.
constexpr uint32_t kNoArrangement = 1000;

constexpr uint32_t ArrangeCost(Arrangement arrangement, uint32_t channels) {
  switch (arrangement) {
    case Arrangement::kByChannel:
      return 0;
    case Arrangement::kInOrder:
      switch (channels) {
        case 2:
          return 2;
        case 3:
          return 8;
        case 4:
          return 8;
        case 6:
          return 12;
        case 8:
          return 16;
        default:
          return kNoArrangement;
      }
    case Arrangement::kByGroup: {
      constexpr uint32_t kPartial[4] = {0, 3, 4, 7};
      return channels / 4 * 8 + kPartial[channels % 4];
    }
  }
  return kNoArrangement;
}

constexpr uint32_t Cost(const WindowPlan& plan, Arrangement arrangement, uint32_t channels,
                        bool avx2) {
  uint32_t cost = avx2 ? plan.windows : 0;
  for (uint32_t i = 0; i < plan.items; ++i) cost += 2 * plan.uses[i] - 1;
  return cost + ArrangeCost(arrangement, channels);
}

template <uint32_t kWidth, bool kBig, uint32_t kChannels, bool kAvx2>
constexpr Arrangement BestArrangement() {
  Arrangement best = Arrangement::kByChannel;
  uint32_t least = Cost(SplitPlan<kWidth, kBig, kChannels, Arrangement::kByChannel>::kPlan,
                        Arrangement::kByChannel, kChannels, kAvx2);
  const uint32_t in_order = Cost(SplitPlan<kWidth, kBig, kChannels, Arrangement::kInOrder>::kPlan,
                                 Arrangement::kInOrder, kChannels, kAvx2);
  if (in_order <= least) {
    best = Arrangement::kInOrder;
    least = in_order;
  }
  const uint32_t by_group = Cost(SplitPlan<kWidth, kBig, kChannels, Arrangement::kByGroup>::kPlan,
                                 Arrangement::kByGroup, kChannels, kAvx2);
  if (by_group < least) best = Arrangement::kByGroup;
  return best;
}

// The vector operations of a step, on four lanes (SSSE3) or on both halves
// of eight (AVX2). They take and give vectors by reference, so that the
// step's templates, written once for both, may hold them without a target
// of their own.
AIFF_TARGET_SSSE3 inline void LoadWindow(__m128i& v, const uint8_t* p, std::size_t) {
  v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// The upper half from `half` bytes on: four frames further.
AIFF_TARGET_AVX2 inline void LoadWindow(__m256i& v, const uint8_t* p, std::size_t half) {
  if (half == 16) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return;
  }
  v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + half)), 1);
}

// Both halves the same 16 bytes, for AVX2 steps whose eight frames lie in
// one window.
AIFF_TARGET_AVX2 inline void LoadBoth(__m256i& v, const uint8_t* p) {
  v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AIFF_TARGET_SSSE3 inline void ShuffleBytes(__m128i& out, const __m128i& v, const int8_t* mask) {
  out = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}
AIFF_TARGET_AVX2 inline void ShuffleBytes(__m256i& out, const __m256i& v, const int8_t* mask) {
  out = _mm256_shuffle_epi8(
      v, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
}

// A shuffle of both halves by a mask of 32 bytes.
AIFF_TARGET_AVX2 inline void ShuffleHalves(__m256i& out, const __m256i& v, const int8_t* mask) {
  out = _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)));
}

// The masks of a plan for a step of eight frames within one window: the
// lower half as planned, the upper one the same lanes `kShift` bytes on.
template <const WindowPlan& kPlan, uint32_t kShift>
struct BothHalvesMasks {
  static constexpr auto Make() {
    std::array<std::array<std::array<int8_t, 32>, 4>, kMaxItems> masks{};
    for (uint32_t i = 0; i < kPlan.items; ++i) {
      for (uint32_t u = 0; u < kPlan.uses[i]; ++u) {
        for (uint32_t j = 0; j < 16; ++j) {
          const int8_t byte = kPlan.mask[i][u][j];
          masks[i][u][j] = byte;
          masks[i][u][16 + j] =
              byte < 0 ? byte : static_cast<int8_t>(byte + static_cast<int32_t>(kShift));
        }
      }
    }
    return masks;
  }
  static constexpr auto kMasks = Make();
};

AIFF_TARGET_SSSE3 inline void OrInto(__m128i& to, const __m128i& v) { to = _mm_or_si128(to, v); }
AIFF_TARGET_AVX2 inline void OrInto(__m256i& to, const __m256i& v) { to = _mm256_or_si256(to, v); }

// Lanes a[i0] a[i1] b[i2] b[i3] for kImm = _MM_SHUFFLE(i3, i2, i1, i0).
template <int kImm>
AIFF_TARGET_SSSE3 inline void Pick32(__m128i& out, const __m128i& a, const __m128i& b) {
  out = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kImm));
}
template <int kImm>
AIFF_TARGET_AVX2 inline void Pick32(__m256i& out, const __m256i& a, const __m256i& b) {
  out =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), kImm));
}

// 64-bit lanes a[i0] b[i1] for kImm = i0 | i1 << 1.
template <int kImm>
AIFF_TARGET_SSSE3 inline void Pick64(__m128i& out, const __m128i& a, const __m128i& b) {
  out = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), kImm));
}
template <int kImm>
AIFF_TARGET_AVX2 inline void Pick64(__m256i& out, const __m256i& a, const __m256i& b) {
  out = _mm256_castpd_si256(
      _mm256_shuffle_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), kImm | kImm << 2));
}

// Rows a b c d (one frame each) to columns (one channel each); only the
// first `kColumns` are written.
template <uint32_t kColumns>
AIFF_TARGET_SSSE3 inline void Transpose4(const __m128i* rows, __m128i* columns) {
  const __m128i ab_low = _mm_unpacklo_epi32(rows[0], rows[1]);
  const __m128i cd_low = _mm_unpacklo_epi32(rows[2], rows[3]);
  const __m128i ab_high = _mm_unpackhi_epi32(rows[0], rows[1]);
  const __m128i cd_high = _mm_unpackhi_epi32(rows[2], rows[3]);
  columns[0] = _mm_unpacklo_epi64(ab_low, cd_low);
  if constexpr (kColumns > 1) columns[1] = _mm_unpackhi_epi64(ab_low, cd_low);
  if constexpr (kColumns > 2) columns[2] = _mm_unpacklo_epi64(ab_high, cd_high);
  if constexpr (kColumns > 3) columns[3] = _mm_unpackhi_epi64(ab_high, cd_high);
}
template <uint32_t kColumns>
AIFF_TARGET_AVX2 inline void Transpose4(const __m256i* rows, __m256i* columns) {
  const __m256i ab_low = _mm256_unpacklo_epi32(rows[0], rows[1]);
  const __m256i cd_low = _mm256_unpacklo_epi32(rows[2], rows[3]);
  const __m256i ab_high = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i cd_high = _mm256_unpackhi_epi32(rows[2], rows[3]);
  columns[0] = _mm256_unpacklo_epi64(ab_low, cd_low);
  if constexpr (kColumns > 1) columns[1] = _mm256_unpackhi_epi64(ab_low, cd_low);
  if constexpr (kColumns > 2) columns[2] = _mm256_unpacklo_epi64(ab_high, cd_high);
  if constexpr (kColumns > 3) columns[3] = _mm256_unpackhi_epi64(ab_high, cd_high);
}

template <Finish kFinish>
AIFF_TARGET_SSSE3 inline void FinishAndStore(const __m128i& lanes, float* out) {
  Store4<kFinish>(lanes, out);
}
template <Finish kFinish>
AIFF_TARGET_AVX2 inline void FinishAndStore(const __m256i& lanes, float* out) {
  Store8<kFinish>(lanes, out);
}

// Items to one vector per channel (kChannels of them).
template <Arrangement kArrangement, uint32_t kChannels, class V>
__attribute__((always_inline)) inline void Arrange(const V* v, V* out) {
  if constexpr (kArrangement == Arrangement::kByChannel) {
    for (uint32_t c = 0; c < kChannels; ++c) out[c] = v[c];
  } else if constexpr (kArrangement == Arrangement::kByGroup) {
    for (uint32_t g = 0; 4 * g < kChannels; ++g) {
      constexpr uint32_t kLast = kChannels % 4 == 0 ? 4 : kChannels % 4;
      if (4 * g + 4 <= kChannels) {
        Transpose4<4>(v + 4 * g, out + 4 * g);
      } else {
        Transpose4<kLast>(v + 4 * g, out + 4 * g);
      }
    }
  } else if constexpr (kChannels == 2) {
    // L0 R0 L1 R1 | L2 R2 L3 R3.
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[0], v[0], v[1]);
    Pick32<_MM_SHUFFLE(3, 1, 3, 1)>(out[1], v[0], v[1]);
  } else if constexpr (kChannels == 3) {
    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3: each channel's lanes two by
    // two, then together.
    V x;
    V y;
    Pick32<_MM_SHUFFLE(1, 1, 2, 2)>(x, v[1], v[2]);  // a2 a2 a3 a3
    Pick32<_MM_SHUFFLE(2, 0, 3, 0)>(out[0], v[0], x);
    Pick32<_MM_SHUFFLE(0, 0, 1, 1)>(x, v[0], v[1]);  // b0 b0 b1 b1
    Pick32<_MM_SHUFFLE(2, 2, 3, 3)>(y, v[1], v[2]);  // b2 b2 b3 b3
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[1], x, y);
    Pick32<_MM_SHUFFLE(1, 1, 2, 2)>(x, v[0], v[1]);  // c0 c0 c1 c1
    Pick32<_MM_SHUFFLE(3, 3, 0, 0)>(y, v[2], v[2]);  // c2 c2 c3 c3
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[2], x, y);
  } else if constexpr (kChannels == 4) {
    Transpose4<4>(v, out);
  } else if constexpr (kChannels == 6) {
    // Taken 64 bits at a time, the items hold pairs of channels: pair p of
    // frame k is the (3k + p)th. Each pair's frames 0 and 1, then 2 and 3,
    // are picked together, and the pair split.
    V frames01;
    V frames23;
    Pick64<2>(frames01, v[0], v[1]);
    Pick64<2>(frames23, v[3], v[4]);
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[0], frames01, frames23);
    Pick32<_MM_SHUFFLE(3, 1, 3, 1)>(out[1], frames01, frames23);
    Pick64<1>(frames01, v[0], v[2]);
    Pick64<1>(frames23, v[3], v[5]);
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[2], frames01, frames23);
    Pick32<_MM_SHUFFLE(3, 1, 3, 1)>(out[3], frames01, frames23);
    Pick64<2>(frames01, v[1], v[2]);
    Pick64<2>(frames23, v[4], v[5]);
    Pick32<_MM_SHUFFLE(2, 0, 2, 0)>(out[4], frames01, frames23);
    Pick32<_MM_SHUFFLE(3, 1, 3, 1)>(out[5], frames01, frames23);
  } else if constexpr (kChannels == 8) {
    // Frame k is v[2k] (channels 0 to 3) and v[2k + 1] (4 to 7).
    const V low[4] = {v[0], v[2], v[4], v[6]};
    const V high[4] = {v[1], v[3], v[5], v[7]};
    Transpose4<4>(low, out);
    Transpose4<4>(high, out + 4);
  } else {
    static_assert(kChannels == 2, "no arrangement in file order for this channel count");
  }
}

// One step: `kOutputs` vectors of four (or eight) frames from the bytes at
// `p`, into out[c] + at.
template <class V, const WindowPlan& kPlan, Arrangement kArrangement, uint32_t kOutputs,
          Finish kFinish, std::size_t kFrameBytes>
__attribute__((always_inline)) inline void WindowStep(const uint8_t* p, float* const* out,
                                                      std::size_t at) {
  // Eight frames of at most 16 bytes come from one load in both halves.
  constexpr bool kOneLoad = sizeof(V) == 32 && 8 * kFrameBytes <= 16;
  V windows[kPlan.windows];
  for (uint32_t w = 0; w < kPlan.windows; ++w) {
    if constexpr (kOneLoad) {
      LoadBoth(windows[w], p + kPlan.start[w]);
    } else {
      LoadWindow(windows[w], p + kPlan.start[w], 4 * kFrameBytes);
    }
  }
  auto shuffle = [&](V & to, uint32_t i, uint32_t u) __attribute__((always_inline)) {
    if constexpr (kOneLoad) {
      ShuffleHalves(to, windows[kPlan.window[i][u]],
                    BothHalvesMasks<kPlan, 4 * kFrameBytes>::kMasks[i][u].data());
    } else {
      ShuffleBytes(to, windows[kPlan.window[i][u]], kPlan.mask[i][u]);
    }
  };
  V items[kPlan.items];
  for (uint32_t i = 0; i < kPlan.items; ++i) {
    shuffle(items[i], i, 0);
    for (uint32_t u = 1; u < kPlan.uses[i]; ++u) {
      V more;
      shuffle(more, i, u);
      OrInto(items[i], more);
    }
  }
  V lanes[kOutputs];
  Arrange<kArrangement, kOutputs>(items, lanes);
  for (uint32_t c = 0; c < kOutputs; ++c) FinishAndStore<kFinish>(lanes[c], out[c] + at);
}

// The frames a step takes: four in 16 bytes, or eight in 32.
template <class V>
constexpr uint32_t kStepFrames = sizeof(V) / 4;

template <class V, uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
__attribute__((always_inline)) inline void SplitFrames(const uint8_t* raw, float* const* out,
                                                       uint32_t frames) {
  constexpr Arrangement kArrangement =
      BestArrangement<kWidth, kBig, kChannels, kStepFrames<V> == 8>();
  static constexpr const WindowPlan& kPlan =
      SplitPlan<kWidth, kBig, kChannels, kArrangement>::kPlan;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  constexpr std::size_t kReach = (kStepFrames<V> - 4) * kFrameBytes + kPlan.reach;
  RunSteps<kChannels, kStepFrames<V>, kFrameBytes, kReach>(
      raw, frames * kFrameBytes, out, frames,
      [](const uint8_t* p, float* const* o, std::size_t at) __attribute__((always_inline)) {
        WindowStep<V, kPlan, kArrangement, kChannels, kFinish, kFrameBytes>(p, o, at);
      });
}

// `raw` is the channel's first sample; nothing before it or after the last
// sample converted is read.
template <class V, uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
__attribute__((always_inline)) inline void ChannelFrames(const uint8_t* raw, float* out,
                                                         uint32_t count) {
  static constexpr const WindowPlan& kPlan = ChannelPlan<kWidth, kBig, kChannels>::kPlan;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  constexpr std::size_t kReach = (kStepFrames<V> - 4) * kFrameBytes + kPlan.reach;
  if (count == 0) return;
  float* const outs[1] = {out};
  RunSteps<1, kStepFrames<V>, kFrameBytes, kReach>(
      raw, (count - 1) * kFrameBytes + kWidth, outs, count,
      [](const uint8_t* p, float* const* o, std::size_t at) __attribute__((always_inline)) {
        WindowStep<V, kPlan, Arrangement::kByChannel, 1, kFinish, kFrameBytes>(p, o, at);
      });
}

template <uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
AIFF_TARGET_SSSE3 void SplitSsse3(const uint8_t* raw, float* const* out, uint32_t frames) {
  SplitFrames<__m128i, kWidth, kBig, kFinish, kChannels>(raw, out, frames);
}
template <uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
AIFF_TARGET_AVX2 void SplitAvx2(const uint8_t* raw, float* const* out, uint32_t frames) {
  SplitFrames<__m256i, kWidth, kBig, kFinish, kChannels>(raw, out, frames);
}
template <uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
AIFF_TARGET_SSSE3 void ChannelSsse3(const uint8_t* raw, float* out, uint32_t count) {
  ChannelFrames<__m128i, kWidth, kBig, kFinish, kChannels>(raw, out, count);
}
template <uint32_t kWidth, bool kBig, Finish kFinish, uint32_t kChannels>
AIFF_TARGET_AVX2 void ChannelAvx2(const uint8_t* raw, float* out, uint32_t count) {
  ChannelFrames<__m256i, kWidth, kBig, kFinish, kChannels>(raw, out, count);
}
// GCOVR_EXCL_BR_STOP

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

template <uint32_t kWidth, bool kBig, Finish kFinish>
constexpr FormatKernels Ssse3Set(Converter convert) {
  return {convert,
          {nullptr, nullptr, SplitSsse3<kWidth, kBig, kFinish, 2>,
           SplitSsse3<kWidth, kBig, kFinish, 3>, SplitSsse3<kWidth, kBig, kFinish, 4>,
           SplitSsse3<kWidth, kBig, kFinish, 5>, SplitSsse3<kWidth, kBig, kFinish, 6>,
           SplitSsse3<kWidth, kBig, kFinish, 7>, SplitSsse3<kWidth, kBig, kFinish, 8>},
          {nullptr, nullptr, nullptr, ChannelSsse3<kWidth, kBig, kFinish, 3>,
           ChannelSsse3<kWidth, kBig, kFinish, 4>, ChannelSsse3<kWidth, kBig, kFinish, 5>,
           ChannelSsse3<kWidth, kBig, kFinish, 6>, ChannelSsse3<kWidth, kBig, kFinish, 7>,
           ChannelSsse3<kWidth, kBig, kFinish, 8>}};
}

template <uint32_t kWidth, bool kBig, Finish kFinish>
constexpr FormatKernels Avx2Set(Converter convert) {
  return {convert,
          {nullptr, nullptr, SplitAvx2<kWidth, kBig, kFinish, 2>,
           SplitAvx2<kWidth, kBig, kFinish, 3>, SplitAvx2<kWidth, kBig, kFinish, 4>,
           SplitAvx2<kWidth, kBig, kFinish, 5>, SplitAvx2<kWidth, kBig, kFinish, 6>,
           SplitAvx2<kWidth, kBig, kFinish, 7>, SplitAvx2<kWidth, kBig, kFinish, 8>},
          {nullptr, nullptr, nullptr, ChannelAvx2<kWidth, kBig, kFinish, 3>,
           ChannelAvx2<kWidth, kBig, kFinish, 4>, ChannelAvx2<kWidth, kBig, kFinish, 5>,
           ChannelAvx2<kWidth, kBig, kFinish, 6>, ChannelAvx2<kWidth, kBig, kFinish, 7>,
           ChannelAvx2<kWidth, kBig, kFinish, 8>}};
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
    Ssse3Set<1, false, Finish::kSigned>(ConvertSignedInt8Ssse3);
constexpr FormatKernels kUnsignedInt8Ssse3 =
    Ssse3Set<1, false, Finish::kOffset>(ConvertUnsignedInt8Ssse3);
constexpr FormatKernels kInt16LittleSsse3 =
    Ssse3Set<2, false, Finish::kSigned>(ConvertInt16LittleSsse3);
constexpr FormatKernels kInt24LittleSsse3 =
    Ssse3Set<3, false, Finish::kSigned>(ConvertInt24LittleSsse3);
constexpr FormatKernels kInt32LittleSsse3 = Ssse3Set<4, false, Finish::kSigned>(nullptr);
constexpr FormatKernels kFloat32LittleSsse3 = Ssse3Set<4, false, Finish::kBits>(CopyFloat32Little);
constexpr FormatKernels kFloat64LittleSsse3 = {nullptr, {}, {}};
constexpr FormatKernels kInt16BigSsse3 = Ssse3Set<2, true, Finish::kSigned>(ConvertInt16BigSsse3);
constexpr FormatKernels kInt24BigSsse3 = Ssse3Set<3, true, Finish::kSigned>(ConvertInt24BigSsse3);
constexpr FormatKernels kInt32BigSsse3 = Ssse3Set<4, true, Finish::kSigned>(ConvertInt32BigSsse3);
constexpr FormatKernels kFloat32BigSsse3 = Ssse3Set<4, true, Finish::kBits>(ConvertFloat32BigSsse3);

constexpr FormatKernels kSignedInt8Avx2 = Avx2Set<1, false, Finish::kSigned>(ConvertSignedInt8Avx2);
constexpr FormatKernels kUnsignedInt8Avx2 =
    Avx2Set<1, false, Finish::kOffset>(ConvertUnsignedInt8Avx2);
constexpr FormatKernels kInt16LittleAvx2 =
    Avx2Set<2, false, Finish::kSigned>(ConvertInt16LittleAvx2);
constexpr FormatKernels kInt24LittleAvx2 =
    Avx2Set<3, false, Finish::kSigned>(ConvertInt24LittleAvx2);
constexpr FormatKernels kInt32LittleAvx2 =
    Avx2Set<4, false, Finish::kSigned>(ConvertInt32LittleAvx2);
constexpr FormatKernels kFloat32LittleAvx2 = Avx2Set<4, false, Finish::kBits>(CopyFloat32Little);
constexpr FormatKernels kFloat64LittleAvx2 = {ConvertFloat64LittleAvx2, {}, {}};
constexpr FormatKernels kInt16BigAvx2 = Avx2Set<2, true, Finish::kSigned>(ConvertInt16BigAvx2);
constexpr FormatKernels kInt24BigAvx2 = Avx2Set<3, true, Finish::kSigned>(ConvertInt24BigAvx2);
constexpr FormatKernels kInt32BigAvx2 = Avx2Set<4, true, Finish::kSigned>(ConvertInt32BigAvx2);
constexpr FormatKernels kFloat32BigAvx2 = Avx2Set<4, true, Finish::kBits>(ConvertFloat32BigAvx2);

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
