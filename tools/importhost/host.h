// The reference host: loads the plug-in by path, as the media host does, and
// calls its one export. Also the command table and the helpers every command
// shares (result names, exit codes, text conversion).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace importhost {

// Selector numbers this host sends.
enum : uint32_t {
  kSelectorStartup = 0,
  kSelectorCloseFile = 8,
  kSelectorDisposeFile = 9,
  kSelectorDescribeFileType = 14,
  kSelectorImportAudio = 25,
  kSelectorQuery28 = 28,
  kSelectorResetAudioPosition = 29,
  kSelectorImportAudioSequential = 30,
  kSelectorQuery36 = 36,
  kSelectorGetInfo = 37,
  kSelectorOpenFile = 39,
  kSelectorQueryTrim = 43,
  kSelectorTrimFile = 44,
};

// Result codes this host understands.
enum : int32_t {
  kResultNoError = 0,
  kResultUnsupportedSelector = 3,
  kResultMoreStreams = 18,
  kResultLastStream = 19,
  kResultQuery28 = 100,
  kResultQuery36 = 101,
  kResultNoMoreFileTypes = 301,
  kResultStartup = 400,
};

// Exit statuses of importhost.
enum : int {
  kExitOk = 0,
  kExitRefused = 1,  // the plug-in refused a request, or could not be loaded
  kExitUsage = 2,    // the command line is wrong
};

// The name of a result code, e.g. "ResultBadFile (2)"; codes without a name
// are described ("startup answer (400)", "file-layer failure (-1)").
std::string ResultName(int32_t result);

// "AIFF" for a printable code, else its hex digits.
std::string FourCcText(uint32_t code);

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
// A path from UTF-8 text (the arguments are UTF-8 on both systems).
std::filesystem::path PathFromUtf8(const std::string& utf8);

class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The plug-in built beside this executable.
  static std::filesystem::path DefaultPath();

  // Loads the library and finds xImportEntry; false with `error` set if not.
  bool Load(const std::filesystem::path& path, std::string& error);
  const std::filesystem::path& path() const { return path_; }
  // The dlopen handle or the HMODULE.
  void* handle() const { return handle_; }

  // xImportEntry(selector, the host's standard parameter block, param1, param2).
  int32_t Call(uint32_t selector, intptr_t param1, intptr_t param2);

  // Selector 0 with a fresh startup record; the plug-in answers 400.
  int32_t Startup();

 private:
  using Entry = int32_t (*)(int32_t, void*, intptr_t, intptr_t);

  std::filesystem::path path_;
  void* handle_ = nullptr;
  Entry entry_ = nullptr;
  // The standard parameter block handed with every call; this plug-in never
  // reads it, so it is only zeroed storage.
  std::vector<uint8_t> std_parms_ = std::vector<uint8_t>(256, 0);
};

// What a command gets: the loaded and started plug-in and its own arguments.
struct CommandContext {
  Plugin& plugin;
  std::vector<std::string> args;
};

struct Command {
  const char* name;
  const char* arguments;  // shown after the name in the usage text
  const char* summary;    // one line
  int (*run)(CommandContext& context);
};

// Adds a command to the table; each cmd_*.cpp defines one static registrar:
//   const CommandRegistrar kRegistrar({"types", "", "list the file types", &RunTypes});
class CommandRegistrar {
 public:
  explicit CommandRegistrar(const Command& command);
};

// The commands, sorted by name.
std::vector<Command> Commands();

// Prints "importhost: COMMAND: MESSAGE" and the command's usage to stderr;
// returns kExitUsage.
int UsageError(const Command& command, const std::string& message);

// Prints "importhost: WHAT: NAME (CODE)" to stderr; returns kExitRefused.
int Refused(const std::string& what, int32_t result);

}  // namespace importhost
