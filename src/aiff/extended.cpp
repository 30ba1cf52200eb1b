#include "aiff/extended.h"

#include <cmath>

#include "aiff/byte_order.h"

namespace aiff {

double ConvertExtended(const uint8_t* bytes) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = ((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383;
  // The significand's top 32 bits as a value in [0, 2): bit 31 counts 1, bit 0
  // counts 2^-31. Exact in a double.
  const double fraction = static_cast<double>(LoadBig32(bytes + 2)) / 2147483648.0;
  double value = fraction * std::pow(2.0, exponent);
  if (negative) value = -value;
  return value;
}

}  // namespace aiff
