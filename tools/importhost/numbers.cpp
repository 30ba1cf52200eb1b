/*
 * Formats doubles as text and turns a frame count into seconds, with no result for a rate that
 * cannot divide it.
 */
#include "numbers.h"

#include <cmath>
#include <cstdio>

namespace importhost {

std::string TextNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[48];
  // Whole numbers below 2^53 are exact in a double.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    // 1e15 prints as 1000000000000000 here, where %.9g would give 1e+15.
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.9g", value);
  }
  return text;
}

std::optional<double> Seconds(int64_t frames, float rate) {
  if (!std::isfinite(rate) || !(rate > 0.0f)) return std::nullopt;
  return static_cast<double>(frames) / static_cast<double>(rate);
}

}  // namespace importhost
