// Conversion of raw samples to 32-bit floats: the dispatch that picks, for a
// code of the table of sample formats (sample_format.h), the widest kernel
// that the running processor offers. Every choice gives the bits of the
// portable converters.
//
// Integer samples are scaled by 2^-7, 2^-15 or 2^-31 (the 24-bit codes place
// the sample in the top 24 bits of a 32-bit value), so -full scale is -1.0;
// the 32-bit codes first round to the nearest float, so the top 64 values give
// exactly 1.0. Float samples keep their bits: no scaling, no clipping.
//
// The choice is made per call, from the compiler runtime's record of the
// processor, so the plug-in keeps no state of its own for it. This is the
// only file that asks which instruction sets the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kernel_types.h"
#include "audio/sample_format.h"

namespace aiff {

// The instruction sets with kernels of their own (x86 builds).
enum class KernelIsa { kSsse3, kAvx2 };

// The kernels of `isa` for `format`, a row of kSampleFormats (as FindFormat
// gives), whether or not this processor runs them; null in a build without
// them.
const FormatKernels* KernelsOf(const SampleFormat& format, KernelIsa isa);

// The converter for `format` on this processor.
Converter PickConverter(const SampleFormat& format);

// The split kernel for frames of `channels` channels of `format` on this
// processor, or null where there is none (fewer than 2 or more than
// kMaxSplitChannels channels, or a code without split kernels).
SplitKernel PickSplit(const SampleFormat& format, uint32_t channels);

// The kernel for one channel of frames of `channels` channels of `format`
// on this processor, or null where there is none (fewer than 3 or more than
// kMaxSplitChannels channels, a code without them, or no SSSE3).
ChannelKernel PickChannel(const SampleFormat& format, uint32_t channels);

// Converts by `code`. Returns false, writing nothing, for a code that does not
// convert (FormatOpaque and every unknown code).
bool ConvertSamples(uint32_t code, const uint8_t* raw, float* out, uint32_t count);

// Converts one channel of interleaved frames, for layouts without a channel
// kernel (PickChannel): out[i] is what `format`'s converter gives for the
// sample at raw + i * frame_bytes. Reads no byte before `raw` or after the
// last sample converted.
void ConvertChannel(const SampleFormat& format, const uint8_t* raw, std::size_t frame_bytes,
                    float* out, uint32_t count);

// One channel of an interleaved float block: out[i] = source[i * stride].
void CopyStrided(const float* source, std::size_t stride, float* out, uint32_t count);

}  // namespace aiff
