// Selectors 43 (may the file be trimmed?) and 44 (write a trimmed copy).
#pragma once

#include <cstdint>

namespace aiff {

int32_t QueryTrim(void* query_record);
int32_t TrimFile(void* source_record, void* trim_record);

}  // namespace aiff
