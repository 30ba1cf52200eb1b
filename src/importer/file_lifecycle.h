// Selectors 39 (open), 8 (close) and 9 (dispose).
#pragma once

#include <cstdint>

namespace aiff {

struct AiffFileContext;

int32_t OpenFile(void* handle_record, void* open_record);
int32_t CloseFile(void* handle_record, AiffFileContext* context);
int32_t DisposeFile(void* handle_record, AiffFileContext* context);

}  // namespace aiff
