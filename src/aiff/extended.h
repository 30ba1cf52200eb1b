// The 80-bit IEEE 754 extended sample rate of the COMM chunk.
#pragma once

#include <cstdint>

namespace aiff {

// Value of a big-endian 80-bit extended number, from its top 32 significand
// bits (the integer bit and 31 fraction bits); the low 32 bits are dropped.
// Every whole rate below 2^32 comes out exact. An exponent field of 0 gives 0,
// one of 32767 gives infinity, or NaN when those 32 bits are 0.
double ConvertExtended(const uint8_t* bytes);

}  // namespace aiff
