// Selector 14: the file type the plug-in imports.
#pragma once

#include <cstdint>

namespace aiff {

// `index` is the low 32 bits of param1.
int32_t DescribeFileType(int32_t index, void* file_type_record);

}  // namespace aiff
