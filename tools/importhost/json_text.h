// JSON as importhost prints it: always valid RFC 8259 (nlohmann-json), one
// object per line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "level_stats.h"

namespace importhost {

// A finite value as a number; NaN and the infinities, which JSON has no
// number for, as the strings "NaN", "Infinity" and "-Infinity".
nlohmann::ordered_json JsonNumber(double value);
// The same for a float, with the fewest digits that read back as the same
// float (44100, 0.1).
nlohmann::ordered_json JsonNumber(float value);

// Level figures as `stats --json` gives them: dc_offset, min_level and
// max_level (null without a finite sample), peak, pk_lev_db, rms, rms_lev_db,
// clip_count, nan_count, inf_count, samples.
nlohmann::ordered_json FiguresJson(const LevelFigures& figures);

// `value` on one line. Text that is not UTF-8 (a file name on Linux may be
// any bytes) is written with U+FFFD in place of the bad bytes.
std::string JsonLine(const nlohmann::ordered_json& value);

}  // namespace importhost
