// The foundation's UTF-16 string and its conversion to 8-bit text.
#pragma once

#include <string>

#include "mirvane/small_block_allocator.h"
#include "tarn/export.h"

namespace Tarn {

// A string of UTF-16 code units whose heap storage comes from
// mirvane::utility::SmallBlockAllocator.
using UString = std::basic_string<char16_t, std::char_traits<char16_t>,
                                  mirvane::utility::SmallBlockStdAllocator<char16_t>>;

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
TARN_API std::string MakeStdString(const UString& text);

}  // namespace Tarn
