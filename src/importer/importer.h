// The selector handlers. Each takes the host's raw parameters, checks its
// record pointers itself and returns a Result.
#pragma once

#include <cstdint>

namespace aiff {

struct AiffFileContext;

// Selector 14. `index` is the low 32 bits of param1.
int32_t DescribeFileType(int32_t index, void* file_type_record);

// Selectors 39, 8 and 9.
int32_t OpenFile(void* handle_record, void* open_record);
int32_t CloseFile(void* handle_record, AiffFileContext* context);
int32_t DisposeFile(void* handle_record, AiffFileContext* context);

// Selector 37.
int32_t GetInfo(void* info_record);

// Selectors 25, 30 and 29.
int32_t ImportAudioRequest(void* import_record);
int32_t ImportAudioSequential(void* import_record);
int32_t ResetAudioPosition(void* import_record);

// Selectors 43 and 44.
int32_t QueryTrim(void* query_record);
int32_t TrimFile(void* source_record, void* trim_record);

}  // namespace aiff
