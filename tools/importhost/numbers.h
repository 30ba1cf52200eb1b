// How importhost shows a value that text output and JSON both give, so that
// the two agree: a rate that is not a finite number, a duration that a rate
// cannot give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace importhost {

// A number in text: "NaN", "Infinity" and "-Infinity" as JSON gives them
// (json_text.h), a whole number in its digits, anything else in nine
// significant digits (enough to give a float back exactly).
std::string TextNumber(double value);

// The duration of `frames` at `rate` in seconds; none where the rate is not
// a finite positive number, which text shows as "unknown" and JSON as null.
std::optional<double> Seconds(int64_t frames, float rate);

}  // namespace importhost
