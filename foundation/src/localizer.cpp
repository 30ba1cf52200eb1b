// mirvane's localizer: translations installed through the control surface,
// else the default text that each key carries after its first "=".
#include "mirvane/localizer.h"

#include <cstddef>
#include <functional>
#include <mutex>  // std::lock_guard
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation_control/control.h"
#include "lock.h"
#include "process_wide.h"
#include "text_conversion.h"

namespace mirvane::config {
namespace {

// Looked up by string_view, so that a lookup makes no copy of its key.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>()(key);
  }
};

struct TranslationTable {
  foundation_internal::Lock mutex;
  std::unordered_map<std::string, std::u16string, KeyHash, std::equal_to<>> text_by_key;
};

// Kept through process exit, like the localizer itself, so that lookups made
// during exit still work.
constinit foundation_internal::ProcessWide<TranslationTable> g_translations;

TranslationTable& Translations() { return g_translations.Get(); }

class ProcessLocalizer final : public Localizer {};

constinit foundation_internal::ProcessWide<ProcessLocalizer> g_localizer;

// The part of `key` before its first "=", or all of it.
std::string_view KeyName(std::string_view key) { return key.substr(0, key.find('=')); }

}  // namespace

Localizer* Localizer::Get() { return &g_localizer.Get(); }

bool Localizer::HasTranslation(const char* key) const {
  if (key == nullptr) return false;
  TranslationTable& table = Translations();
  std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  return table.text_by_key.contains(KeyName(key));
}

// A null key gives the empty text. The text's storage is the one allocation.
Tarn::UString Localizer::Lookup(const char* key) const {
  if (key == nullptr) return Tarn::UString();
  const std::string_view whole(key);
  {
    TranslationTable& table = Translations();
    std::lock_guard<foundation_internal::Lock> lock(table.mutex);
    auto it = table.text_by_key.find(KeyName(whole));
    if (it != table.text_by_key.end()) return Tarn::UString(it->second.begin(), it->second.end());
  }
  const std::size_t equals = whole.find('=');
  return foundation_internal::Utf8ToUtf16(
      equals == std::string_view::npos ? whole : whole.substr(equals + 1));
}

}  // namespace mirvane::config

namespace foundation_control {

void SetTranslation(const std::string& key, const std::u16string& text) {
  mirvane::config::TranslationTable& table = mirvane::config::Translations();
  std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  table.text_by_key.insert_or_assign(key, text);
}

void ClearTranslations() {
  mirvane::config::TranslationTable& table = mirvane::config::Translations();
  std::lock_guard<foundation_internal::Lock> lock(table.mutex);
  table.text_by_key.clear();
}

}  // namespace foundation_control
