// The results of Tarn::File's calls (file.cpp lists what each means), shared
// by the file system and the memory files. Internal to TarnFoundation.
#pragma once

#include <cstdint>

namespace foundation_internal {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kSystemFailure = -1;
inline constexpr int32_t kNotOpen = -2;
inline constexpr int32_t kBadArgument = -3;
inline constexpr int32_t kNoSuchFile = -4;
inline constexpr int32_t kNotPermitted = -5;
inline constexpr int32_t kNoMemory = -6;

}  // namespace foundation_internal
