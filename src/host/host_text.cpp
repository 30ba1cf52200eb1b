/*
 * Turns a key into an owned string, keeping no localizer between calls.
 */
#include "host/host_text.h"

#include "mirvane/localizer.h"
#include "tarn/string.h"

namespace aiff::host {

std::string LocalizedText(const char* key) {
  const mirvane::config::Localizer* localizer = mirvane::config::Localizer::Get();
  // Must precede Lookup, which would otherwise be called through null.
  if (localizer == nullptr) return std::string();
  return Tarn::MakeStdString(localizer->Lookup(key));
}

}  // namespace aiff::host
