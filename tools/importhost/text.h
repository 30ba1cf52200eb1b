// Text conversions at the edges of importhost: its arguments are UTF-8 on
// every system, the plug-in takes UTF-16 paths, and Windows file names are
// UTF-16.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace importhost {

// Malformed UTF-8 becomes U+FFFD (an unpaired surrogate in its 3-byte form
// stays one); unpaired surrogates become U+FFFD on the way back.
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
// A path from UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& utf8);
// A path as UTF-8, for messages and JSON.
std::string PathToUtf8(const std::filesystem::path& path);

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF. Only such
// text converts to UTF-16 and back unchanged.
bool IsUtf8(const std::string& text);

// Why the file name `name` (UTF-8 on every system) cannot reach the plug-in
// exactly ("is not valid UTF-8, ..."), or "" when it can: the plug-in takes
// paths as UTF-16.
std::string NameProblem(const std::string& name);

// The path exactly as the plug-in must get it, as UTF-16 without its NUL,
// or nothing when the conversion would change it (a POSIX name that is not
// UTF-8): a path handed to the plug-in must name the very file that the
// host then reads, checks or renames.
std::optional<std::u16string> PluginPath(const std::filesystem::path& path);

// A file name (or any text from the command line) as importhost's text
// output and messages show it, so that no control character in it reaches
// the terminal: as it is when it is UTF-8 with no control characters (C0,
// DEL, C1); otherwise as coreutils' messages and ls show it, in single
// quotes with each run of control characters and bytes that are not UTF-8
// written as $'\n', $'\033' or $'\377' (shell-escape quoting: the shell
// reads it back as the same name). JSON escapes names itself.
std::string Shown(const std::string& text);
// The same in quotes, for a name in a message: 'take.aif', "it's", or the
// quoted form above.
std::string Quoted(const std::string& text);

}  // namespace importhost
