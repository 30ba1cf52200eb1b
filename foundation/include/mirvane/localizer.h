// mirvane's localizer: localized texts by key.
#pragma once

#include "tarn/export.h"
#include "tarn/string.h"

namespace mirvane::config {

class TARN_API Localizer {
 public:
  // The process's localizer.
  static Localizer* Get();

  // Virtual table entry 0: whether a translation is installed for the key.
  virtual bool HasTranslation(const char* key) const;

  // Virtual table entry 1, the text lookup. `key` is "$$$/path=default text",
  // NUL-terminated; the result is the installed translation for the key, or
  // else the text after the first "=".
  virtual Tarn::UString Lookup(const char* key) const;

 protected:
  Localizer() = default;
  ~Localizer() = default;
};

}  // namespace mirvane::config
