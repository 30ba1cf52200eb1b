// The compile-time planner of the split and one-channel kernels: from a
// layout (sample width, byte order, channel count) it works out which bytes a
// step of the kernel loads, which byte shuffles gather its samples, and how
// they are arranged into one vector per channel, and it counts what each
// choice costs by running the step's own code over vectors that only count.
// Everything here is evaluated by the compiler; the kernels that use it are
// in kernel_steps.h and the files of each instruction set.
//
// Terms:
//   frame        one sample of each channel, in the file's order.
//   step         one turn of a kernel's loop: four frames (SSSE3), or eight
//                (AVX2, which carries frames k + 4 in the upper 128-bit half
//                of each register, read from four frames further on).
//   lane         32 bits of a vector. A sample is converted in a lane that
//                holds its bytes at the top, most significant first, zeros
//                below.
//   item         a vector of four lanes that the step gathers from the bytes:
//                which samples it holds depends on the arrangement.
//   window       16 of the step's bytes, loaded once; the windows are placed
//                so that every sample of an item lies whole in one of them.
//   use          one byte shuffle of one window into an item, by its mask;
//                an item is the OR of its uses.
//   reach        the bytes that a step reads from its first byte.
//   arrangement  how the items become one vector per channel:
//     kByChannel   one item per channel, its four frames' samples; nothing to
//                  arrange, but a channel's samples may lie in a window each;
//     kInOrder     items of four samples in file order, a window holding one
//                  or more of them whole, arranged by shuffles made for 2, 3,
//                  4, 6 and 8 channels;
//     kByGroup     one item per frame and group of four channels, transposed
//                  as a 4x4 matrix per group.
//   cost         the vector operations of a step that its channel vectors
//                need: every shuffle, OR, insert and lane pick, counted from
//                the step's code (StepLanes) run over Tally vectors. Plain
//                loads, of windows and of masks, count none; the finish and
//                store of each channel are the same for every arrangement and
//                are left out.
// Each layout takes the arrangement of least cost (BestArrangement).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/convert_x86.h"
#include "audio/kernel_types.h"

namespace aiff::x86 {

enum class Arrangement { kByChannel, kInOrder, kByGroup };

// The most items a step gathers (a channel's each, or two groups of four
// frames), and the most windows (one per sample).
constexpr uint32_t kMaxItems = kMaxSplitChannels;
constexpr uint32_t kMaxWindows = 4 * kMaxSplitChannels;

// ---- Items and windows ------------------------------------------------------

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

// ---- The vector operations of a step ---------------------------------------

// Each instruction set gives its vectors, of kBytes bytes, these operations
// in VectorOps<kBytes> (16: SSSE3, convert_ssse3.cpp; 32: AVX2,
// convert_avx2.cpp), all by reference, so that code written once for every
// vector may hold them without a target of its own. That code calls them
// through the functions of the same names below, which Tally overloads to
// count them. (In a vector of 16 bytes, "each half" is the whole vector.)
//   LoadWindow(v, p, half)   16 bytes from p; with eight frames, the upper
//                            half from p + half, four frames further
//   LoadBoth(v, p)           16 bytes from p in both halves (eight frames only)
//   ShuffleBytes(out, v, m)  a byte shuffle of each half by the 16 bytes at m
//   ShuffleHalves(out, v, m) a byte shuffle by the 32 bytes at m (eight frames)
//   OrInto(to, v)            to | v
//   Pick32<kImm>(out, a, b)  lanes a[i0] a[i1] b[i2] b[i3] of each half, for
//                            kImm = Shuffle4(i3, i2, i1, i0)
//   Pick64<kImm>(out, a, b)  64-bit lanes a[i0] b[i1] of each half, for
//                            kImm = i0 | i1 << 1
//   Unpack32<kHigh>(out, a, b), Unpack64<kHigh>(out, a, b)
//                            the low (high) 32- or 64-bit lanes of each half
//                            of a and b, interleaved
template <uint32_t kBytes>
struct VectorOps;

template <class V>
inline constexpr uint32_t kVectorBytes = sizeof(V);

// The frames a step takes: four in 16 bytes, or eight in 32.
template <class V>
inline constexpr uint32_t kStepFrames = kVectorBytes<V> / 4;

// The lane choice of Pick32, in the order of _MM_SHUFFLE.
constexpr int Shuffle4(int i3, int i2, int i1, int i0) { return i3 << 6 | i2 << 4 | i1 << 2 | i0; }

// The split and one-channel kernels instantiate what follows once per code,
// channel count and instruction set (260 in all). gcov counts the branches
// of each instance apart, and most of them test the instance's own constants
// (its step's reach, its channel count), so that one arm is out of reach of
// any input in that instance; the coverage report leaves their branches out
// and counts their lines. split_kernel_test.cpp runs every instance at every
// length around its steps instead.
// GCOVR_EXCL_BR_START
template <class V>
AIFF_ALWAYS_INLINE inline void LoadWindow(V& v, const uint8_t* p, std::size_t half) {
  VectorOps<sizeof(V)>::LoadWindow(v, p, half);
}
template <class V>
AIFF_ALWAYS_INLINE inline void LoadBoth(V& v, const uint8_t* p) {
  VectorOps<sizeof(V)>::LoadBoth(v, p);
}
template <class V>
AIFF_ALWAYS_INLINE inline void ShuffleBytes(V& out, const V& v, const int8_t* mask) {
  VectorOps<sizeof(V)>::ShuffleBytes(out, v, mask);
}
template <class V>
AIFF_ALWAYS_INLINE inline void ShuffleHalves(V& out, const V& v, const int8_t* mask) {
  VectorOps<sizeof(V)>::ShuffleHalves(out, v, mask);
}
template <class V>
AIFF_ALWAYS_INLINE inline void OrInto(V& to, const V& v) {
  VectorOps<sizeof(V)>::OrInto(to, v);
}
template <int kImm, class V>
AIFF_ALWAYS_INLINE inline void Pick32(V& out, const V& a, const V& b) {
  VectorOps<sizeof(V)>::template Pick32<kImm>(out, a, b);
}
template <int kImm, class V>
AIFF_ALWAYS_INLINE inline void Pick64(V& out, const V& a, const V& b) {
  VectorOps<sizeof(V)>::template Pick64<kImm>(out, a, b);
}
template <bool kHigh, class V>
AIFF_ALWAYS_INLINE inline void Unpack32(V& out, const V& a, const V& b) {
  VectorOps<sizeof(V)>::template Unpack32<kHigh>(out, a, b);
}
template <bool kHigh, class V>
AIFF_ALWAYS_INLINE inline void Unpack64(V& out, const V& a, const V& b) {
  VectorOps<sizeof(V)>::template Unpack64<kHigh>(out, a, b);
}

// Rows a b c d (one frame each) to columns (one channel each); only the
// first `kColumns` are written.
template <uint32_t kColumns, class V>
AIFF_ALWAYS_INLINE constexpr void Transpose4(const V* rows, V* columns) {
  V ab_low;
  V cd_low;
  V ab_high;
  V cd_high;
  Unpack32<false>(ab_low, rows[0], rows[1]);
  Unpack32<false>(cd_low, rows[2], rows[3]);
  Unpack32<true>(ab_high, rows[0], rows[1]);
  Unpack32<true>(cd_high, rows[2], rows[3]);
  Unpack64<false>(columns[0], ab_low, cd_low);
  if constexpr (kColumns > 1) Unpack64<true>(columns[1], ab_low, cd_low);
  if constexpr (kColumns > 2) Unpack64<false>(columns[2], ab_high, cd_high);
  if constexpr (kColumns > 3) Unpack64<true>(columns[3], ab_high, cd_high);
}

// Items to one vector per channel (kChannels of them). False, with nothing
// written, where kInOrder has no shuffles for kChannels channels.
template <Arrangement kArrangement, uint32_t kChannels, class V>
AIFF_ALWAYS_INLINE constexpr bool Arrange(const V* v, V* out) {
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
    Pick32<Shuffle4(2, 0, 2, 0)>(out[0], v[0], v[1]);
    Pick32<Shuffle4(3, 1, 3, 1)>(out[1], v[0], v[1]);
  } else if constexpr (kChannels == 3) {
    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3: each channel's lanes two by
    // two, then together.
    V x;
    V y;
    Pick32<Shuffle4(1, 1, 2, 2)>(x, v[1], v[2]);  // a2 a2 a3 a3
    Pick32<Shuffle4(2, 0, 3, 0)>(out[0], v[0], x);
    Pick32<Shuffle4(0, 0, 1, 1)>(x, v[0], v[1]);  // b0 b0 b1 b1
    Pick32<Shuffle4(2, 2, 3, 3)>(y, v[1], v[2]);  // b2 b2 b3 b3
    Pick32<Shuffle4(2, 0, 2, 0)>(out[1], x, y);
    Pick32<Shuffle4(1, 1, 2, 2)>(x, v[0], v[1]);  // c0 c0 c1 c1
    Pick32<Shuffle4(3, 3, 0, 0)>(y, v[2], v[2]);  // c2 c2 c3 c3
    Pick32<Shuffle4(2, 0, 2, 0)>(out[2], x, y);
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
    Pick32<Shuffle4(2, 0, 2, 0)>(out[0], frames01, frames23);
    Pick32<Shuffle4(3, 1, 3, 1)>(out[1], frames01, frames23);
    Pick64<1>(frames01, v[0], v[2]);
    Pick64<1>(frames23, v[3], v[5]);
    Pick32<Shuffle4(2, 0, 2, 0)>(out[2], frames01, frames23);
    Pick32<Shuffle4(3, 1, 3, 1)>(out[3], frames01, frames23);
    Pick64<2>(frames01, v[1], v[2]);
    Pick64<2>(frames23, v[4], v[5]);
    Pick32<Shuffle4(2, 0, 2, 0)>(out[4], frames01, frames23);
    Pick32<Shuffle4(3, 1, 3, 1)>(out[5], frames01, frames23);
  } else if constexpr (kChannels == 8) {
    // Frame k is v[2k] (channels 0 to 3) and v[2k + 1] (4 to 7).
    const V low[4] = {v[0], v[2], v[4], v[6]};
    const V high[4] = {v[1], v[3], v[5], v[7]};
    Transpose4<4>(low, out);
    Transpose4<4>(high, out + 4);
  } else {
    return false;
  }
  return true;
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

// The vector work of one step that `kPlan` describes, from the bytes at `p`
// to `kOutputs` vectors of lanes, one per channel, not yet finished: the loads
// of its windows, the shuffles and ORs that gather its items and their
// arrangement. False where the arrangement has none for kOutputs channels.
template <class V, const WindowPlan& kPlan, Arrangement kArrangement, uint32_t kOutputs,
          std::size_t kFrameBytes, class Bytes>
AIFF_ALWAYS_INLINE constexpr bool StepLanes(Bytes p, V* lanes) {
  // Eight frames of at most 16 bytes come from one load in both halves.
  constexpr bool kOneLoad = kStepFrames<V> == 8 && 8 * kFrameBytes <= 16;
  V windows[kPlan.windows];
  for (uint32_t w = 0; w < kPlan.windows; ++w) {
    if constexpr (kOneLoad) {
      LoadBoth(windows[w], p + kPlan.start[w]);
    } else {
      LoadWindow(windows[w], p + kPlan.start[w], 4 * kFrameBytes);
    }
  }
  auto shuffle = [&](V& to, uint32_t i, uint32_t u) AIFF_ALWAYS_INLINE {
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
  return Arrange<kArrangement, kOutputs>(items, lanes);
}
// GCOVR_EXCL_BR_STOP

// ---- The cost of a step ------------------------------------------------------

// The operations that a step's code performs, in order, with the operations
// whose results each takes; what the step's results need of them is its cost
// (the compiler drops the rest, such as the halves of a transpose that a
// group of fewer than four channels leaves unused).
struct Tape {
  static constexpr uint32_t kMaxOps = 192;
  uint32_t ops = 0;
  int32_t from[kMaxOps][2] = {};  // -1: a value that no counted operation made

  constexpr int32_t Record(int32_t a, int32_t b) {
    from[ops][0] = a;
    from[ops][1] = b;
    return static_cast<int32_t>(ops++);
  }

  constexpr uint32_t Needed(const int32_t* results, uint32_t count) const {
    bool needed[kMaxOps] = {};
    for (uint32_t r = 0; r < count; ++r) {
      if (results[r] >= 0) needed[results[r]] = true;
    }
    uint32_t total = 0;
    // An operation's inputs come before it.
    for (uint32_t op = ops; op-- > 0;) {
      if (!needed[op]) continue;
      ++total;
      for (int32_t input : from[op]) {
        if (input >= 0) needed[input] = true;
      }
    }
    return total;
  }
};

// A vector of `kBytes` bytes that holds nothing but the operation that made
// it; the byte pointer it is loaded through carries the tape.
template <uint32_t kBytes>
struct Tally {
  Tape* tape = nullptr;
  int32_t op = -1;
};

struct TallyBytes {
  Tape* tape = nullptr;
  constexpr TallyBytes operator+(std::size_t) const { return *this; }
};

template <uint32_t kBytes>
inline constexpr uint32_t kVectorBytes<Tally<kBytes>> = kBytes;

// Each operation as the instruction sets perform it (VectorOps), on tallies.
template <uint32_t kBytes>
constexpr Tally<kBytes> Made(const Tally<kBytes>& a, const Tally<kBytes>& b) {
  return {a.tape, a.tape->Record(a.op, b.op)};
}
// A window's load is plain but for eight frames in two runs of 16 bytes,
// whose upper one is inserted (AVX2 with `half` other than 16).
template <uint32_t kBytes>
constexpr void LoadWindow(Tally<kBytes>& v, TallyBytes p, std::size_t half) {
  v = {p.tape, kBytes == 32 && half != 16 ? p.tape->Record(-1, -1) : -1};
}
// A load of 16 bytes into both halves.
template <uint32_t kBytes>
constexpr void LoadBoth(Tally<kBytes>& v, TallyBytes p) {
  v = {p.tape, -1};
}
template <uint32_t kBytes>
constexpr void ShuffleBytes(Tally<kBytes>& out, const Tally<kBytes>& v, const int8_t*) {
  out = Made(v, v);
}
template <uint32_t kBytes>
constexpr void ShuffleHalves(Tally<kBytes>& out, const Tally<kBytes>& v, const int8_t*) {
  out = Made(v, v);
}
template <uint32_t kBytes>
constexpr void OrInto(Tally<kBytes>& to, const Tally<kBytes>& v) {
  to = Made(to, v);
}
template <int, uint32_t kBytes>
constexpr void Pick32(Tally<kBytes>& out, const Tally<kBytes>& a, const Tally<kBytes>& b) {
  out = Made(a, b);
}
template <int, uint32_t kBytes>
constexpr void Pick64(Tally<kBytes>& out, const Tally<kBytes>& a, const Tally<kBytes>& b) {
  out = Made(a, b);
}
template <bool, uint32_t kBytes>
constexpr void Unpack32(Tally<kBytes>& out, const Tally<kBytes>& a, const Tally<kBytes>& b) {
  out = Made(a, b);
}
template <bool, uint32_t kBytes>
constexpr void Unpack64(Tally<kBytes>& out, const Tally<kBytes>& a, const Tally<kBytes>& b) {
  out = Made(a, b);
}

// The cost of a layout's arrangement with vectors of `kBytes` bytes (16:
// SSSE3, 32: AVX2), or kNoArrangement where it has none.
constexpr uint32_t kNoArrangement = ~uint32_t{0};

template <uint32_t kWidth, bool kBig, uint32_t kChannels, Arrangement kArrangement, uint32_t kBytes>
constexpr uint32_t StepCost() {
  Tape tape;
  Tally<kBytes> lanes[kChannels];
  if (!StepLanes<Tally<kBytes>, SplitPlan<kWidth, kBig, kChannels, kArrangement>::kPlan,
                 kArrangement, kChannels, std::size_t{kWidth} * kChannels>(TallyBytes{&tape},
                                                                           lanes)) {
    return kNoArrangement;
  }
  int32_t results[kChannels] = {};
  for (uint32_t c = 0; c < kChannels; ++c) results[c] = lanes[c].op;
  return tape.Needed(results, kChannels);
}

// The arrangement of least cost; a tie goes to kInOrder over kByChannel,
// and to either over kByGroup.
template <uint32_t kWidth, bool kBig, uint32_t kChannels, uint32_t kBytes>
constexpr Arrangement BestArrangement() {
  Arrangement best = Arrangement::kByChannel;
  uint32_t least = StepCost<kWidth, kBig, kChannels, Arrangement::kByChannel, kBytes>();
  const uint32_t in_order = StepCost<kWidth, kBig, kChannels, Arrangement::kInOrder, kBytes>();
  if (in_order <= least) {
    best = Arrangement::kInOrder;
    least = in_order;
  }
  const uint32_t by_group = StepCost<kWidth, kBig, kChannels, Arrangement::kByGroup, kBytes>();
  if (by_group < least) best = Arrangement::kByGroup;
  return best;
}

}  // namespace aiff::x86
