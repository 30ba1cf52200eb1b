// Localized texts of the host.
#pragma once

#include <string>

namespace aiff::host {

// The host localizer's text for `key` ("$$$/path=default text"), converted to
// 8-bit text by the foundation. Empty if the host has no localizer.
std::string LocalizedText(const char* key);

}  // namespace aiff::host
