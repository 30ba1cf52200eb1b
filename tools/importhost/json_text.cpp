/*
 * Builds the JSON values for level figures and single numbers and prints a value on one line. Only
 * the two decibel figures pass through JsonNumber, because silence makes them minus infinity.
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
  // to_chars writes no terminator, so one byte is held back for the null that strtod needs. For
  // 0.1f the digits are 0.1, which strtod reads as the double 0.1; a plain cast would print
  // 0.10000000149011612.
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits - 1, value);
  if (error != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(digits, nullptr);
}

nlohmann::ordered_json FiguresJson(const LevelFigures& f) {
  nlohmann::ordered_json out;
  out["dc_offset"] = f.dc_offset;
  // No level without a finite sample.
  out["min_level"] =
      f.finite > 0 ? nlohmann::ordered_json(f.min_level) : nlohmann::ordered_json(nullptr);
  out["max_level"] =
      f.finite > 0 ? nlohmann::ordered_json(f.max_level) : nlohmann::ordered_json(nullptr);
  out["peak"] = f.peak;
  out["pk_lev_db"] = JsonNumber(f.peak_db);
  out["rms"] = f.rms;
  out["rms_lev_db"] = JsonNumber(f.rms_db);
  out["clip_count"] = f.clip_count;
  out["nan_count"] = f.nan_count;
  out["inf_count"] = f.inf_count;
  out["samples"] = f.samples;
  return out;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace importhost
