// What an import must deliver for the files that aiffwriter::MakePcmFile
// writes, worked out from the file's integers by the conversion rule of the
// format (not by the plug-in's code), and checks of delivered buffers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "aiff_writer.h"
#include "support/plugin_session.h"

namespace aiff_test {

// The float bits of an integer sample stored in `bytes` whole bytes,
// left-justified: the integer over 2^(8 × bytes - 1). 32-bit integers are
// first rounded to the nearest float (ties to even); the double holds them
// exactly, so narrowing it is that one rounding.
inline uint32_t IntegerSampleBits(int32_t stored, uint32_t bytes) {
  const int shift = static_cast<int>(8 * bytes - 1);
  const auto nearest = static_cast<float>(static_cast<double>(stored));
  return FloatBits(static_cast<float>(std::ldexp(static_cast<double>(nearest), -shift)));
}

// The bits of the sample (frame, channel) of MakePcmFile(…, bits, …).
inline uint32_t PcmSampleBits(uint32_t frame, uint32_t channel, int bits) {
  return IntegerSampleBits(aiffwriter::TestSample(frame, channel, bits),
                           static_cast<uint32_t>(bits + 7) / 8);
}

// Every sample of a MakePcmFile file, interleaved: entry frame × channels + c.
inline std::vector<uint32_t> PcmFileBits(uint32_t channels, uint32_t frames, int bits) {
  std::vector<uint32_t> out;
  out.reserve(std::size_t{channels} * frames);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) out.push_back(PcmSampleBits(f, c, bits));
  }
  return out;
}

// Checks entries [entry, entry + count) of every buffer against the file's
// frames from `frame` on (interleaved `expected` of `channels` channels), and
// +0.0 for frames at or past the file's end. Buffer b holds file channel
// `first_channel` + b. Reports at most a few mismatches. `Buffers` is
// ChannelBuffers or any other with its channels() and bits().
template <class Buffers = ChannelBuffers>
::testing::AssertionResult DeliveredFrames(const Buffers& buffers, uint32_t entry, int64_t frame,
                                           uint32_t count, const std::vector<uint32_t>& expected,
                                           uint32_t channels, uint32_t first_channel = 0) {
  const auto frames = static_cast<int64_t>(expected.size() / channels);
  uint32_t mismatches = 0;
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (uint32_t j = 0; j < count; ++j) {
    const int64_t f = frame + j;
    for (uint32_t c = 0; c < buffers.channels(); ++c) {
      const uint32_t want =
          f < frames ? expected[static_cast<std::size_t>(f) * channels + first_channel + c] : 0u;
      const uint32_t got = buffers.bits(c, entry + j);
      if (got == want) continue;
      if (++mismatches <= 5) {
        // Each << of an AssertionResult formats on a stream of its own, so the
        // hexadecimal is formatted here.
        std::ostringstream bits;
        bits << std::hex << "bits 0x" << got << ", expected 0x" << want;
        failure << "entry " << entry + j << " (frame " << f << ") channel " << c << ": "
                << bits.str() << "; ";
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return failure << mismatches << " mismatches";
}

// Whether entries [entry, entry + count) of every buffer still hold the
// pattern.
inline ::testing::AssertionResult Untouched(const ChannelBuffers& buffers, uint32_t entry,
                                            uint32_t count) {
  for (uint32_t c = 0; c < buffers.channels(); ++c) {
    for (uint32_t j = entry; j < entry + count; ++j) {
      if (!buffers.untouched(c, j)) {
        return ::testing::AssertionFailure()
               << "entry " << j << " of channel " << c << " was written";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace aiff_test
