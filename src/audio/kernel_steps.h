// The kernels written once for every instruction set, over its vectors V and
// the operations VectorOps<sizeof(V)> gives them (kernel_plan.h lists those
// of a step), and the making of one instruction set's kernel sets from the list
// of sample formats. Included only by the file of each instruction set
// (convert_ssse3.cpp, convert_avx2.cpp), which wraps these in functions with
// its target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "audio/convert_x86.h"
#include "audio/kernel_plan.h"
#include "audio/kernel_types.h"
#include "audio/sample_format.h"

namespace aiff::x86 {

constexpr float kScale8 = 0.0078125f;               // 2^-7
constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31
static_assert(kScale8 * 128.0f == 1.0f && kScale32 * 2147483648.0f == 1.0f);

// Row kRow of kSampleFormats as constants for the kernels' templates.
template <std::size_t kRow>
struct Row {
  static constexpr uint32_t kWidth = kSampleFormats[kRow].width;
  static constexpr bool kBig = kSampleFormats[kRow].order == ByteOrder::kBig;
  static constexpr Finish kFinish = kSampleFormats[kRow].finish;
  static constexpr Converter kPortable = kSampleFormats[kRow].portable;
};

// Samples to convert one by one before `out` reaches a multiple of `bytes`,
// so that the vector stores do not straddle cache lines; at most `count`.
inline uint32_t HeadToAlign(const float* out, uint32_t count, std::size_t bytes) {
  const std::size_t offset = reinterpret_cast<uintptr_t>(out) % bytes;
  const std::size_t head =
      offset == 0 || offset % sizeof(float) != 0 ? 0 : (bytes - offset) / sizeof(float);
  return head < count ? static_cast<uint32_t>(head) : count;
}

// On a little-endian machine the bytes of little-endian floats already are
// the floats.
inline void CopyFloats(const uint8_t* raw, float* out, uint32_t count) {
  if (count != 0) std::memcpy(out, raw, std::size_t{count} * sizeof(float));
}

// ---- Interleaved samples: four or eight per step ---------------------------

// Shuffle control for 4 samples of `width` bytes into 4 lanes of 32 bits.
// Lane m takes sample `first + m`; its lowest 4 - width bytes are cleared
// (index with the top bit set) and the sample's bytes follow in rising
// significance, so that the most significant byte is the lane's top byte.
constexpr std::array<int8_t, 16> LaneMask(uint32_t width, bool big, uint32_t first) {
  std::array<int8_t, 16> mask{};
  for (uint32_t m = 0; m < 4; ++m) {
    for (uint32_t j = 0; j < 4; ++j) {
      int32_t index = -128;
      if (j >= 4 - width) {
        const uint32_t significance = j - (4 - width);
        const uint32_t sample = first + m;
        index =
            static_cast<int32_t>(sample * width + (big ? width - 1 - significance : significance));
      }
      mask[4 * m + j] = static_cast<int8_t>(index);
    }
  }
  return mask;
}

// Interleaved samples of one row into floats, kStepFrames<V> a step: each
// step loads their bytes (VectorOps<sizeof(V)>::LoadSamples, which reads
// SampleReach(width) bytes from the first), shuffles them into lanes by
// SampleMask, unless they are 4-byte little-endian integers already, and
// finishes and stores them. The samples before `out` is aligned and the last
// ones go through the row's portable converter.
template <class V, class Format>
AIFF_ALWAYS_INLINE inline void ShuffleSamples(const uint8_t* raw, float* out, uint32_t count) {
  using Ops = VectorOps<sizeof(V)>;
  constexpr uint32_t kWidth = Format::kWidth;
  constexpr std::size_t kLanes = kStepFrames<V>;
  constexpr bool kShuffle = !(kWidth == 4 && !Format::kBig);
  const uint32_t head = HeadToAlign(out, count, kVectorBytes<V>);
  Format::kPortable(raw, out, head);
  raw += std::size_t{head} * kWidth;
  out += head;
  count -= head;
  V mask;
  Ops::template SampleMask<kWidth, Format::kBig>(mask);
  auto step = [&](const uint8_t* p, float* o) AIFF_ALWAYS_INLINE {
    V lanes;
    Ops::template LoadSamples<kWidth>(lanes, p);
    if constexpr (kShuffle) Ops::Shuffle(lanes, mask);
    Ops::template FinishAndStore<Format::kFinish>(lanes, o);
  };
  const std::size_t bytes = std::size_t{count} * kWidth;
  constexpr std::size_t kReach = Ops::SampleReach(kWidth);
  std::size_t i = 0;
  for (; i * kWidth + 3 * kLanes * kWidth + kReach <= bytes; i += 4 * kLanes) {
    const uint8_t* p = raw + i * kWidth;
    step(p, out + i);
    step(p + kLanes * kWidth, out + i + kLanes);
    step(p + 2 * kLanes * kWidth, out + i + 2 * kLanes);
    step(p + 3 * kLanes * kWidth, out + i + 3 * kLanes);
  }
  for (; i * kWidth + kReach <= bytes; i += kLanes) step(raw + i * kWidth, out + i);
  Format::kPortable(raw + i * kWidth, out + i, static_cast<uint32_t>(count - i));
}

// ---- Split and one-channel kernels ------------------------------------------

// GCOVR_EXCL_BR_START (see kernel_plan.h)
// Runs a kernel's step of kStep frames over `frames` frames, a step at
// frame i reading kReach bytes from raw + i * kFrameBytes, of which no more
// than `bytes` may be read. Whole steps run while they fit; the frames left
// go through one step that ends at the last frame, overlapping steps done
// (its frames get the same bits again), where it fits, else through steps
// over a copy of the last bytes padded with zeros.
template <uint32_t kOutputs, uint32_t kStep, std::size_t kFrameBytes, std::size_t kReach,
          class Step>
AIFF_ALWAYS_INLINE inline void RunSteps(const uint8_t* raw, std::size_t bytes, float* const* out,
                                        uint32_t frames, Step step) {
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

// One step: `kOutputs` vectors of four (or eight) frames from the bytes at
// `p`, finished, into out[c] + at.
template <class V, const WindowPlan& kPlan, Arrangement kArrangement, uint32_t kOutputs,
          Finish kFinish, std::size_t kFrameBytes>
AIFF_ALWAYS_INLINE inline void WindowStep(const uint8_t* p, float* const* out, std::size_t at) {
  V lanes[kOutputs];
  StepLanes<V, kPlan, kArrangement, kOutputs, kFrameBytes>(p, lanes);
  for (uint32_t c = 0; c < kOutputs; ++c) {
    VectorOps<sizeof(V)>::template FinishAndStore<kFinish>(lanes[c], out[c] + at);
  }
}

// Frames of kChannels channels straight into a buffer per channel, by the
// layout's arrangement of least cost.
template <class V, class Format, uint32_t kChannels>
AIFF_ALWAYS_INLINE inline void SplitFrames(const uint8_t* raw, float* const* out, uint32_t frames) {
  constexpr uint32_t kWidth = Format::kWidth;
  constexpr Arrangement kArrangement =
      BestArrangement<kWidth, Format::kBig, kChannels, kVectorBytes<V>>();
  static constexpr const WindowPlan& kPlan =
      SplitPlan<kWidth, Format::kBig, kChannels, kArrangement>::kPlan;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  constexpr std::size_t kReach = (kStepFrames<V> - 4) * kFrameBytes + kPlan.reach;
  RunSteps<kChannels, kStepFrames<V>, kFrameBytes, kReach>(
      raw, frames * kFrameBytes, out, frames,
      [](const uint8_t* p, float* const* o, std::size_t at) AIFF_ALWAYS_INLINE {
        WindowStep<V, kPlan, kArrangement, kChannels, Format::kFinish, kFrameBytes>(p, o, at);
      });
}

// One channel of frames of kChannels channels: `raw` is the channel's first
// sample; nothing before it or after the last sample converted is read.
template <class V, class Format, uint32_t kChannels>
AIFF_ALWAYS_INLINE inline void ChannelFrames(const uint8_t* raw, float* out, uint32_t count) {
  constexpr uint32_t kWidth = Format::kWidth;
  static constexpr const WindowPlan& kPlan = ChannelPlan<kWidth, Format::kBig, kChannels>::kPlan;
  constexpr std::size_t kFrameBytes = std::size_t{kChannels} * kWidth;
  constexpr std::size_t kReach = (kStepFrames<V> - 4) * kFrameBytes + kPlan.reach;
  if (count == 0) return;
  float* const outs[1] = {out};
  RunSteps<1, kStepFrames<V>, kFrameBytes, kReach>(
      raw, (count - 1) * kFrameBytes + kWidth, outs, count,
      [](const uint8_t* p, float* const* o, std::size_t at) AIFF_ALWAYS_INLINE {
        WindowStep<V, kPlan, Arrangement::kByChannel, 1, Format::kFinish, kFrameBytes>(p, o, at);
      });
}
// GCOVR_EXCL_BR_STOP

// ---- Kernel sets -------------------------------------------------------------

// One instruction set's kernels for one row, from its kernels K for the row:
// K::Convert(), the interleaved converter or null, and, for samples that fit
// a lane (all but doubles, whose frames go through the tile), the split
// kernels K::Split<c> for 2 to 8 channels and the one-channel kernels
// K::Channel<c> for 3 to 8.
template <class K>
constexpr FormatKernels MakeKernelSet() {
  static_assert(kMaxSplitChannels == 8, "the lists below run to 8 channels");
  if constexpr (K::Format::kWidth > 4) {
    return {K::Convert(), {}, {}};
  } else {
    return {K::Convert(),
            {nullptr, nullptr, &K::template Split<2>, &K::template Split<3>, &K::template Split<4>,
             &K::template Split<5>, &K::template Split<6>, &K::template Split<7>,
             &K::template Split<8>},
            {nullptr, nullptr, nullptr, &K::template Channel<3>, &K::template Channel<4>,
             &K::template Channel<5>, &K::template Channel<6>, &K::template Channel<7>,
             &K::template Channel<8>}};
  }
}

// The sets of every row, in the list's order, from K<row>.
template <template <std::size_t> class K, std::size_t... kRows>
constexpr KernelSets MakeKernelSets(std::index_sequence<kRows...>) {
  return {{MakeKernelSet<K<kRows>>()...}};
}

template <template <std::size_t> class K>
constexpr KernelSets MakeKernelSets() {
  return MakeKernelSets<K>(std::make_index_sequence<kSampleFormats.size()>());
}

}  // namespace aiff::x86
