/*
 * Turns floating-point values into JSON values and JSON values into single lines. The float
 * overload makes 0.1f print as 0.1 instead of its widened form, 0.10000000149011612.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace importhost {

nlohmann::ordered_json JsonNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

nlohmann::ordered_json JsonNumber(float value) {
  if (!std::isfinite(value)) return JsonNumber(static_cast<double>(value));
  // The float's shortest digits, read as a double, print as those digits.
  char digits[32];
  // to_chars writes no terminator, so one byte is held back for the one strtod needs.
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits - 1, value);
  if (error != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(digits, nullptr);
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // The default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace importhost
