#include "audio/convert.h"

#include <cstring>

#include "audio/sample_format.h"

namespace aiff {
namespace {

constexpr float kScale8 = 0.0078125f;               // 2^-7
constexpr float kScale16 = 3.0517578125e-05f;       // 2^-15
constexpr float kScale32 = 4.656612873077393e-10f;  // 2^-31

static_assert(kScale8 * 128.0f == 1.0f && kScale16 * 32768.0f == 1.0f &&
              kScale32 * 2147483648.0f == 1.0f);

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void ConvertSignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(static_cast<int8_t>(raw[i])) * kScale8;
  }
}

void ConvertUnsignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = (static_cast<float>(raw[i]) - 128.0f) * kScale8;
  }
}

void ConvertInt16Little(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = uint32_t{raw[2 * i]} | uint32_t{raw[2 * i + 1]} << 8;
    out[i] = static_cast<float>(static_cast<int16_t>(u)) * kScale16;
  }
}

void ConvertInt24Little(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u =
        uint32_t{raw[3 * i]} << 8 | uint32_t{raw[3 * i + 1]} << 16 | uint32_t{raw[3 * i + 2]} << 24;
    out[i] = static_cast<float>(static_cast<int32_t>(u)) * kScale32;
  }
}

void ConvertInt32Little(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = uint32_t{raw[4 * i]} | uint32_t{raw[4 * i + 1]} << 8 |
                       uint32_t{raw[4 * i + 2]} << 16 | uint32_t{raw[4 * i + 3]} << 24;
    out[i] = static_cast<float>(static_cast<int32_t>(u)) * kScale32;
  }
}

void ConvertFloat32Little(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = uint32_t{raw[4 * i]} | uint32_t{raw[4 * i + 1]} << 8 |
                       uint32_t{raw[4 * i + 2]} << 16 | uint32_t{raw[4 * i + 3]} << 24;
    std::memcpy(&out[i], &u, sizeof u);
  }
}

void ConvertFloat64Little(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t u = 0;
    for (uint32_t b = 0; b < 8; ++b) u |= uint64_t{raw[8 * i + b]} << (8 * b);
    double d;
    std::memcpy(&d, &u, sizeof d);
    // Rounds to nearest; magnitudes beyond the float range become infinity.
    out[i] = static_cast<float>(d);
  }
}

void ConvertInt16Big(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = uint32_t{raw[2 * i]} << 8 | uint32_t{raw[2 * i + 1]};
    out[i] = static_cast<float>(static_cast<int16_t>(u)) * kScale16;
  }
}

void ConvertInt24Big(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u =
        uint32_t{raw[3 * i]} << 24 | uint32_t{raw[3 * i + 1]} << 16 | uint32_t{raw[3 * i + 2]} << 8;
    out[i] = static_cast<float>(static_cast<int32_t>(u)) * kScale32;
  }
}

void ConvertInt32Big(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = __builtin_bswap32(Load32(raw + 4 * i));
    out[i] = static_cast<float>(static_cast<int32_t>(u)) * kScale32;
  }
}

void ConvertFloat32Big(const uint8_t* raw, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = __builtin_bswap32(Load32(raw + 4 * i));
    std::memcpy(&out[i], &u, sizeof u);
  }
}

bool ConvertSamples(uint32_t code, const uint8_t* raw, float* out, uint32_t count) {
  switch (code) {
    case FormatSignedInt8:
      ConvertSignedInt8(raw, out, count);
      return true;
    case FormatUnsignedInt8:
      ConvertUnsignedInt8(raw, out, count);
      return true;
    case FormatInt16Little:
      ConvertInt16Little(raw, out, count);
      return true;
    case FormatInt24Little:
      ConvertInt24Little(raw, out, count);
      return true;
    case FormatInt32Little:
      ConvertInt32Little(raw, out, count);
      return true;
    case FormatFloat32Little:
      ConvertFloat32Little(raw, out, count);
      return true;
    case FormatFloat64Little:
      ConvertFloat64Little(raw, out, count);
      return true;
    case FormatInt16Big:
      ConvertInt16Big(raw, out, count);
      return true;
    case FormatInt24Big:
      ConvertInt24Big(raw, out, count);
      return true;
    case FormatInt32Big:
      ConvertInt32Big(raw, out, count);
      return true;
    case FormatFloat32Big:
      ConvertFloat32Big(raw, out, count);
      return true;
    default:
      return false;
  }
}

}  // namespace aiff
