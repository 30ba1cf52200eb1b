/*
 * Converts text between UTF-8 and UTF-16 and renders text for display without raw control
 * characters. Everything that reads UTF-8 here walks it with DecodeAt, moving on by the length it
 * returns and taking a length of 0 as one malformed byte. ToUtf16 is lenient: it replaces what it
 * cannot decode and lets 3-byte surrogates through. IsUtf8, Plain and ShellEscaped decode
 * strictly, so a check with IsUtf8 has to come before ToUtf16 wherever the result must be exact.
 * The functions share no state.
 */
#include "text.h"

#include <cstdint>

namespace importhost {

std::string ToUtf8(const std::u16string& utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    uint32_t point = utf16[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      // Each half carries 10 bits above the 0x10000 offset: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = U+1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      // The low half is used up here; without this step the next pass would see it as unpaired and
      // add a U+FFFD.
      ++i;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    if (point < 0x80) {
      out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return out;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  // On Windows a path built from a narrow string is read in the system's code page, not as UTF-8,
  // hence the detour through UTF-16.
  return std::filesystem::path(ToUtf16(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  return ToUtf8(path.u16string());
#else
  return path.string();
#endif
}

namespace {

// A UTF-8 sequence: its code point and its length in bytes.
struct Sequence {
  uint32_t point = 0;
  std::size_t length = 0;
};

// The well-formed UTF-8 sequence at text[i], or a length of 0 when none
// begins there: a stray or missing continuation byte, an overlong form, a
// point above U+10FFFF, or a surrogate unless `surrogates` allows it (the
// 3-byte form in which main() keeps an unpaired surrogate of a Windows
// argument).
Sequence DecodeAt(const std::string& text, std::size_t i, bool surrogates) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Callers must pass i < text.size(); only the bytes after the lead are bounds-checked below.
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  // C0 and C1 are left out because they could only begin overlong forms of points below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
    least = 0x10000;
  } else {
    return {};
  }
  // Must come before the loop, which reads up to text[i + length - 1].
  if (i + length > text.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    point = (point << 6) | (byte(i + k) & 0x3Fu);
  }
  // The lead byte alone does not settle the range: E0 80 AF decodes to 0x2F, below 0x800, and F4
  // 90 80 80 to 0x110000.
  if (point < least || point > 0x10FFFF) return {};
  if (!surrogates && point >= 0xD800 && point < 0xE000) return {};
  return {point, length};
}

}  // namespace

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const Sequence sequence = DecodeAt(utf8, i, true);
    const uint32_t point = sequence.length == 0 ? 0xFFFD : sequence.point;
    // Skipping a single byte after a failure lets decoding pick up at the next valid lead: E2 82
    // 41 becomes U+FFFD, U+FFFD, 'A'.
    i += sequence.length == 0 ? 1 : sequence.length;
    if (point >= 0x10000) {
      // The reverse of the sum in ToUtf8: U+1F600 leaves 0xF600, whose upper bits 0x3D and lower
      // ten bits 0x200 give D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = DecodeAt(text, i, false).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string NameProblem(const std::string& name) {
  if (IsUtf8(name)) return "";
#if defined(_WIN32)
  // main() keeps an unpaired surrogate of a Windows argument as its 3-byte
  // form, so that it is seen here rather than silently replaced.
  return "holds an unpaired UTF-16 surrogate, which importhost cannot carry exactly";
#else
  return "is not valid UTF-8, and the plug-in takes paths as UTF-16";
#endif
}

std::optional<std::u16string> PluginPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  // Windows names are UTF-16 already.
  return path.u16string();
#else
  const std::string& bytes = path.native();
  // ToUtf16 never fails but substitutes U+FFFD, which would name a different file, so malformed
  // names are turned away first.
  if (!IsUtf8(bytes)) return std::nullopt;
  return ToUtf16(bytes);
#endif
}

namespace {

bool IsControl(uint32_t point) {
  // Takes a code point, not a byte: 0x80 to 0x9F also occur as continuation bytes of ordinary
  // letters.
  return point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
}

// Whether `text` can be shown as it is.
bool Plain(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence sequence = DecodeAt(text, i, false);
    if (sequence.length == 0 || IsControl(sequence.point)) return false;
    i += sequence.length;
  }
  return true;
}

// coreutils' shell-escape-always quoting: 'a'$'\n''b'.
std::string ShellEscaped(const std::string& text) {
  // One quote is open at the top of every pass, plain or $'...', so the single quote added at the
  // end always closes the text.
  std::string out = "'";
  bool escaping = false;  // inside $'...' rather than '...'
  for (std::size_t i = 0; i < text.size();) {
    const Sequence sequence = DecodeAt(text, i, false);
    const std::size_t length = sequence.length == 0 ? 1 : sequence.length;
    if (sequence.length != 0 && !IsControl(sequence.point)) {
      if (escaping) out += "''";
      escaping = false;
      if (text[i] == '\'') {
        // Nothing can be escaped inside '...', so the quote is closed, an escaped one added and a
        // new one opened: it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out.append(text, i, length);
      }
      i += length;
      continue;
    }
    if (!escaping) out += "'$'";
    escaping = true;
    // A C1 control spans two bytes and each is escaped: U+009B is written \302\233.
    for (std::size_t k = i; k < i + length; ++k) {
      const auto byte = static_cast<unsigned char>(text[k]);
      static constexpr char kNamed[] = "abtnvfr";  // \a to \r, bytes 7 to 13
      if (byte >= 7 && byte <= 13) {
        out += '\\';
        // Newline is byte 10, so index 3, 'n'.
        out += kNamed[byte - 7];
        continue;
      }
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
    i += length;
  }
  return out + "'";
}

}  // namespace

std::string Shown(const std::string& text) { return Plain(text) ? text : ShellEscaped(text); }

std::string Quoted(const std::string& text) {
  if (!Plain(text)) return ShellEscaped(text);
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  // These four characters keep a special meaning inside double quotes, so a name holding one of
  // them as well as an apostrophe falls through to ShellEscaped.
  if (text.find_first_of("\"$`\\") == std::string::npos) return "\"" + text + "\"";
  return ShellEscaped(text);
}

}  // namespace importhost
