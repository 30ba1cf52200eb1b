/*
 * Turns packed integer or floating-point samples into 32-bit floats, one output per sample, in
 * plain scalar loops. An integer sample is assembled from its bytes, reinterpreted as signed where
 * the format needs it, converted to float and multiplied by the scale for its width. Float samples
 * skip the scaling. The loops share no state, and a count of zero reads and writes nothing.
 */
#include "audio/convert_portable.h"

#include <cstring>

#include "audio/sample_store.h"

namespace aiff::portable {
namespace {

// Scale factors: full scale of an n-bit integer maps to 1.0, so -2^(n-1)
// gives exactly -1.0. Powers of two, so every product is exact.
constexpr float kScale8 = 0.0078125f;               // 2^-7
constexpr float kScale16 = 3.0517578125e-05f;       // 2^-15
constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31

// Compares exactly, so a mistyped digit that changes a factor's float value stops the build.
static_assert(kScale8 * 128.0f == 1.0f && kScale16 * 32768.0f == 1.0f &&
              kScale32 * 2147483648.0f == 1.0f);

// Samples are loaded byte by byte and assembled with shifts, so the loops
// do not depend on the machine's byte order, and a 24-bit sample lands in
// the top 24 bits of an unsigned value that is then taken as signed.
inline uint32_t Byte(const uint8_t* raw, std::size_t index) { return raw[index]; }

}  // namespace

void ConvertSignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    StoreSample(out, i, static_cast<float>(static_cast<int8_t>(raw[i])) * kScale8);
  }
}

void ConvertUnsignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // The subtraction is exact in float: 0 gives -1.0, 128 gives 0.0 and 255 gives 127/128 =
    // 0.9921875.
    StoreSample(out, i, (static_cast<float>(raw[i]) - 128.0f) * kScale8);
  }
}

void ConvertInt16Little(const uint8_t* raw, float* out, uint32_t count) {
  // The index is std::size_t because it is multiplied: in 32 bits, 2 * i would wrap from i = 2^31
  // on.
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = Byte(raw, 2 * i) | Byte(raw, 2 * i + 1) << 8;
    // The int16_t cast supplies the sign: bytes 00 80 make u = 0x8000, which becomes -32768 and
    // then -1.0.
    StoreSample(out, i, static_cast<float>(static_cast<int16_t>(u)) * kScale16);
  }
}

void ConvertInt24Little(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u =
        Byte(raw, 3 * i) << 8 | Byte(raw, 3 * i + 1) << 16 | Byte(raw, 3 * i + 2) << 24;
    // The low byte of u is zero, so at most 24 significant bits remain and the float conversion is
    // exact. Bytes FF FF FF give 0xFFFFFF00, that is -256, then -2^-23.
    StoreSample(out, i, static_cast<float>(static_cast<int32_t>(u)) * kScale32);
  }
}

void ConvertInt32Little(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Byte returns uint32_t so that a top byte of 0x80 or more can be shifted by 24 without
    // overflowing a signed int.
    const uint32_t u = Byte(raw, 4 * i) | Byte(raw, 4 * i + 1) << 8 | Byte(raw, 4 * i + 2) << 16 |
                       Byte(raw, 4 * i + 3) << 24;
    StoreSample(out, i, static_cast<float>(static_cast<int32_t>(u)) * kScale32);
  }
}

void ConvertFloat32Little(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = Byte(raw, 4 * i) | Byte(raw, 4 * i + 1) << 8 | Byte(raw, 4 * i + 2) << 16 |
                       Byte(raw, 4 * i + 3) << 24;
    // u is passed as an integer; a cast to float would convert its numeric value instead of
    // keeping the bit pattern.
    StoreSample(out, i, u);
  }
}

void ConvertFloat64Little(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    uint64_t u = 0;
    // Each byte is widened to 64 bits first, as shifts reach 56.
    for (std::size_t b = 0; b < 8; ++b) u |= uint64_t{raw[8 * i + b]} << (8 * b);
    double d;
    std::memcpy(&d, &u, sizeof d);
    // Rounds to nearest; magnitudes beyond the float range become infinity.
    StoreSample(out, i, static_cast<float>(d));
  }
}

void ConvertInt16Big(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = Byte(raw, 2 * i) << 8 | Byte(raw, 2 * i + 1);
    StoreSample(out, i, static_cast<float>(static_cast<int16_t>(u)) * kScale16);
  }
}

void ConvertInt24Big(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Only the shifts differ from the little-endian loop: the first byte is now the most
    // significant.
    const uint32_t u =
        Byte(raw, 3 * i) << 24 | Byte(raw, 3 * i + 1) << 16 | Byte(raw, 3 * i + 2) << 8;
    StoreSample(out, i, static_cast<float>(static_cast<int32_t>(u)) * kScale32);
  }
}

void ConvertInt32Big(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = Byte(raw, 4 * i) << 24 | Byte(raw, 4 * i + 1) << 16 |
                       Byte(raw, 4 * i + 2) << 8 | Byte(raw, 4 * i + 3);
    StoreSample(out, i, static_cast<float>(static_cast<int32_t>(u)) * kScale32);
  }
}

void ConvertFloat32Big(const uint8_t* raw, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = Byte(raw, 4 * i) << 24 | Byte(raw, 4 * i + 1) << 16 |
                       Byte(raw, 4 * i + 2) << 8 | Byte(raw, 4 * i + 3);
    StoreSample(out, i, u);
  }
}

void CopyStrided(const float* source, std::size_t stride, float* out, uint32_t count) {
  for (std::size_t i = 0; i < count; ++i) StoreSample(out, i, source[i * stride]);
}

}  // namespace aiff::portable
