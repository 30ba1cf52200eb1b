// Conversions between the foundation's UTF-16 strings and UTF-8.
#include "tarn/string.h"

#include <cstdint>

#include "foundation_state.h"
#include "text_conversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::size_t Utf8Length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

// Calls `emit` with each code point of `text`: pairs joined, every unpaired
// surrogate as U+FFFD.
template <class Emit>
void ForEachCodePoint(const Tarn::UString& text, Emit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t low = text[++i];
      emit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      emit(kReplacement);
    } else {
      emit(unit);
    }
  }
}

void AppendUtf8(char32_t code_point, std::string& out) {
  auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

void AppendUtf16(char32_t code_point, Tarn::UString& out) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  const char32_t offset = code_point - 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

namespace Tarn {

// Measures first, so that the result takes its storage in one allocation.
std::string MakeStdString(const UString& text) {
  std::size_t length = 0;
  ForEachCodePoint(text, [&length](char32_t code_point) { length += Utf8Length(code_point); });
  std::string out;
  foundation_internal::ReserveCounted(out, length);
  ForEachCodePoint(text, [&out](char32_t code_point) { AppendUtf8(code_point, out); });
  return out;
}

}  // namespace Tarn

namespace foundation_internal {

// The decoder follows the table of well-formed byte sequences: the second byte
// of a sequence has a narrower range after E0, ED, F0 and F4, which rules out
// overlong forms, surrogates and values above U+10FFFF. Decoding stops at the
// first byte that does not fit, emits U+FFFD for what came before it and goes
// on at that byte.
//
// The result takes its storage in one allocation: it has at most as many
// code units as `text` has bytes.
Tarn::UString Utf8ToUtf16(std::string_view text) {
  Tarn::UString out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i++]);
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    std::size_t trail_count = 0;
    char32_t code_point = 0;
    uint8_t second_min = 0x80;
    uint8_t second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail_count = 1;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail_count = 2;
      code_point = lead & 0x0Fu;
      if (lead == 0xE0) second_min = 0xA0;
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail_count = 3;
      code_point = lead & 0x07u;
      if (lead == 0xF0) second_min = 0x90;
      if (lead == 0xF4) second_max = 0x8F;
    } else {
      AppendUtf16(kReplacement, out);
      continue;
    }
    bool complete = true;
    for (std::size_t n = 0; n < trail_count; ++n) {
      const uint8_t min = n == 0 ? second_min : uint8_t{0x80};
      const uint8_t max = n == 0 ? second_max : uint8_t{0xBF};
      if (i >= text.size()) {
        complete = false;
        break;
      }
      const auto trail = static_cast<uint8_t>(text[i]);
      if (trail < min || trail > max) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (trail & 0x3Fu);
      ++i;
    }
    AppendUtf16(complete ? code_point : kReplacement, out);
  }
  return out;
}

}  // namespace foundation_internal
