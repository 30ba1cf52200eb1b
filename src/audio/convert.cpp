#include "audio/convert.h"

#include <algorithm>
#include <cstring>

#include "audio/convert_portable.h"
#include "audio/convert_x86.h"
#include "audio/sample_store.h"

namespace aiff {
namespace {

#if AIFF_HAVE_X86_KERNELS
// The kernel sets this processor can run, widest first; null past the last.
struct Sets {
  const FormatKernels* set[2];
};

Sets SetsFor(const SampleFormat& format) {
  const FormatKernels* ssse3 = KernelsOf(format, KernelIsa::kSsse3);
  if (x86::HasAvx2()) return {{KernelsOf(format, KernelIsa::kAvx2), ssse3}};
  if (x86::HasSsse3()) return {{ssse3, nullptr}};
  return {{nullptr, nullptr}};
}
#endif

// One channel's samples gathered into a contiguous run, `kWidth` bytes each.
template <uint32_t kWidth>
void Gather(const uint8_t* raw, std::size_t frame_bytes, uint8_t* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out + i * kWidth, raw + i * frame_bytes, kWidth);
}

template <std::size_t kStride>
void CopyEvery(const float* source, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) StoreSample(out, i, source[i * kStride]);
}

}  // namespace

const FormatKernels* KernelsOf(const SampleFormat& format, KernelIsa isa) {
#if AIFF_HAVE_X86_KERNELS
  const auto row = static_cast<std::size_t>(&format - kSampleFormats.data());
  return &(isa == KernelIsa::kAvx2 ? x86::kAvx2Kernels : x86::kSsse3Kernels)[row];
#else
  (void)format;
  (void)isa;
  return nullptr;
#endif
}

Converter PickConverter(const SampleFormat& format) {
#if AIFF_HAVE_X86_KERNELS
  for (const FormatKernels* set : SetsFor(format).set) {
    if (set != nullptr && set->convert != nullptr) return set->convert;
  }
#endif
  return format.portable;
}

namespace {

// The kernel of `table` for `channels` channels from the widest set this
// processor runs that has one; null outside [fewest, kMaxSplitChannels].
template <class Kernel>
Kernel PickForChannels(const SampleFormat& format, uint32_t channels, uint32_t fewest,
                       Kernel (FormatKernels::*table)[kMaxSplitChannels + 1]) {
  if (channels < fewest || channels > kMaxSplitChannels) return nullptr;
#if AIFF_HAVE_X86_KERNELS
  for (const FormatKernels* set : SetsFor(format).set) {
    if (set != nullptr && (set->*table)[channels] != nullptr) return (set->*table)[channels];
  }
#else
  (void)format;
  (void)table;
#endif
  return nullptr;
}

}  // namespace

SplitKernel PickSplit(const SampleFormat& format, uint32_t channels) {
  return PickForChannels(format, channels, 2, &FormatKernels::split);
}

ChannelKernel PickChannel(const SampleFormat& format, uint32_t channels) {
  return PickForChannels(format, channels, 3, &FormatKernels::channel);
}

bool ConvertSamples(uint32_t code, const uint8_t* raw, float* out, uint32_t count) {
  const SampleFormat* format = FindFormat(code);
  if (format == nullptr) return false;
  PickConverter (*format)(raw, out, count);
  return true;
}

// The channel's bytes go through a small run on the stack, which the
// converter then takes whole: the other channels are never touched.
void ConvertChannel(const SampleFormat& format, const uint8_t* raw, std::size_t frame_bytes,
                    float* out, uint32_t count) {
  constexpr uint32_t kRunBytes = 4096;
  alignas(32) uint8_t run[kRunBytes];
  const uint32_t width = format.width;
  const uint32_t run_samples = kRunBytes / width;
  const Converter convert = PickConverter(format);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(run_samples, count - done);
    const uint8_t* from = raw + std::size_t{done} * frame_bytes;
    switch (width) {
      case 1:
        Gather<1>(from, frame_bytes, run, n);
        break;
      case 2:
        Gather<2>(from, frame_bytes, run, n);
        break;
      case 3:
        Gather<3>(from, frame_bytes, run, n);
        break;
      case 4:
        Gather<4>(from, frame_bytes, run, n);
        break;
      default:
        for (uint32_t i = 0; i < n; ++i)
          std::memcpy(run + i * width, from + i * frame_bytes, width);
        break;
    }
    convert(run, out + done, n);
    done += n;
  }
}

// Mono is a plain copy; stereo, the common case, is deinterleaved with
// shuffles; the other common strides get loops of their own so that the
// compiler can unroll them.
void CopyStrided(const float* source, std::size_t stride, float* out, uint32_t count) {
  switch (stride) {
    case 1:
      if (count != 0) std::memcpy(out, source, std::size_t{count} * sizeof(float));
      return;
    case 2:
#if AIFF_HAVE_X86_KERNELS
      if (x86::HasAvx2()) return x86::CopyStride2Avx2(source, out, count);
      return x86::CopyStride2Sse2(source, out, count);
#else
      return CopyEvery<2>(source, out, count);
#endif
    case 4:
      return CopyEvery<4>(source, out, count);
    case 6:
      return CopyEvery<6>(source, out, count);
    case 8:
      return CopyEvery<8>(source, out, count);
    default:
      return portable::CopyStrided(source, stride, out, count);
  }
}

}  // namespace aiff
