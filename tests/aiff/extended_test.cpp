// ConvertExtended, the 80-bit extended rate of the COMM chunk. Only whole
// float rates reach the description, so the double itself is checked here,
// bit for bit: every exponent, the edges of the double range, and the rates
// files carry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "aiff/extended.h"
#include "aiff_writer.h"

namespace {

using Extended = std::array<uint8_t, 10>;

Extended Make(bool negative, uint32_t exponent_field, uint32_t high, uint32_t low = 0) {
  Extended bytes{};
  bytes[0] = static_cast<uint8_t>((negative ? 0x80 : 0) | (exponent_field >> 8));
  bytes[1] = static_cast<uint8_t>(exponent_field);
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(2 + i)] = static_cast<uint8_t>(high >> (24 - 8 * i));
    bytes[static_cast<std::size_t>(6 + i)] = static_cast<uint8_t>(low >> (24 - 8 * i));
  }
  return bytes;
}

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The value of the top 32 significand bits (the integer bit counts 1, the
// last 2^-31) times 2^(exponent field - 16383), with the two limits of a double
// power of two: 2^e is infinite above 2^1023 (so a zero significand gives
// NaN) and zero below 2^-1074.
double Exact(bool negative, uint32_t exponent_field, uint32_t high) {
  const int exponent = static_cast<int>(exponent_field) - 16383;
  double value;
  if (exponent > 1023) {
    value = high == 0 ? std::numeric_limits<double>::quiet_NaN()
                      : std::numeric_limits<double>::infinity();
  } else if (exponent < -1074) {
    value = 0.0;
  } else {
    value = std::ldexp(static_cast<double>(high), exponent - 31);
  }
  return negative ? -value : value;
}

// Equal bits, or both NaN (a NaN's sign and payload are the platform's).
bool Same(double actual, double expected) {
  if (std::isnan(expected)) return std::isnan(actual);
  return Bits(actual) == Bits(expected);
}

// Every exponent field, both signs, with significands that cover the integer
// bit alone, a half bit, all 32 bits, the last bit alone and none: this
// crosses every edge of the double range (2^1023, 2^-1022, 2^-1074, the
// exponent fields 0 and 32767) and checks that the low 32 bits never count.
TEST(ConvertExtended, EveryExponentAgainstTheExactValue) {
  constexpr std::array<uint32_t, 5> kHighs = {0x80000000u, 0xC0000000u, 0xFFFFFFFFu, 0x00000001u,
                                              0u};
  for (bool negative : {false, true}) {
    for (uint32_t high : kHighs) {
      for (uint32_t field = 0; field <= 0x7FFF; ++field) {
        const Extended bytes = Make(negative, field, high, field * 2654435761u);
        const double actual = aiff::ConvertExtended(bytes.data());
        const double expected = Exact(negative, field, high);
        ASSERT_TRUE(Same(actual, expected))
            << "exponent field " << field << ", high 0x" << std::hex << high
            << (negative ? ", negative: " : ": ") << actual << " != " << expected;
      }
    }
  }
}

// Values written by hand, so that the table above does not only agree with a
// formula: the rates files carry, the edges of the double range, and the
// special exponent fields.
TEST(ConvertExtended, KnownValues) {
  struct Case {
    const char* name;
    Extended bytes;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<Case, 16> cases = {{
      {"44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
      {"44100 with the last bit set", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 1}, 44100.0},
      {"1.5", {0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 1.5},
      {"1.0", {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
      {"44100.5", {0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 44100.5},
      {"-44100", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
      // 1/3: the significand's low half is dropped, not rounded.
      {"1/3 truncated",
       {0x3F, 0xFD, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB},
       0x0.AAAAAAAAp-1},
      {"largest double power of two", Make(false, 16383 + 1023, 0x80000000u), 0x1p1023},
      {"one exponent above", Make(false, 16383 + 1024, 0x80000000u), inf},
      {"smallest normal double", Make(false, 16383 - 1022, 0x80000000u), 0x1p-1022},
      {"double denormal", Make(false, 16383 - 1050, 0xC0000000u), 0x1.8p-1050},
      {"smallest double denormal", Make(false, 16383 - 1074, 0x80000000u), 0x1p-1074},
      {"80-bit denormal", Make(false, 0, 0x40000000u), 0.0},
      {"zero", Make(false, 0, 0), 0.0},
      {"negative zero", Make(true, 0, 0), -0.0},
      {"negative infinity", Make(true, 0x7FFF, 0x80000000u), -inf},
  }};
  for (const Case& c : cases) {
    const double actual = aiff::ConvertExtended(c.bytes.data());
    EXPECT_TRUE(Same(actual, c.expected)) << c.name << ": " << actual << " != " << c.expected;
  }
  EXPECT_TRUE(std::isnan(aiff::ConvertExtended(Make(false, 0x7FFF, 0).data())));
}

// Every whole rate below 2^32 is exact; these are the ones files carry, as
// another writer encodes them.
TEST(ConvertExtended, CommonRatesAreExact) {
  constexpr std::array<double, 16> kRates = {
      8000.0,  11025.0, 12000.0, 16000.0,  22050.0,  24000.0,  32000.0, 44100.0,
      48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 1.0,     4294967295.0};
  for (double rate : kRates) {
    const Extended bytes = aiffwriter::EncodeExtended(rate);
    EXPECT_TRUE(Same(aiff::ConvertExtended(bytes.data()), rate)) << rate;
    const Extended negative = aiffwriter::EncodeExtended(-rate);
    EXPECT_TRUE(Same(aiff::ConvertExtended(negative.data()), -rate)) << -rate;
  }
}

}  // namespace
