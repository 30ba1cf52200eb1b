// Selector 37: describe the audio of an open file.
#pragma once

#include <cstdint>

namespace aiff {

int32_t GetInfo(void* info_record);

}  // namespace aiff
