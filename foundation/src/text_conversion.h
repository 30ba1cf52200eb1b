// UTF-8 to UTF-16, the reverse of Tarn::MakeStdString. Internal to
// TarnFoundation.
#pragma once

#include <string_view>

#include "tarn/string.h"

namespace foundation_internal {

// Each ill-formed part of `text` (a maximal subpart, in Unicode's terms)
// becomes one U+FFFD; NUL bytes are kept.
Tarn::UString Utf8ToUtf16(std::string_view text);

}  // namespace foundation_internal
