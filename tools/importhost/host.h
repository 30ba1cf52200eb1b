// The reference host: loads the plug-in by path, as the media host does, and
// calls its one export through the host-side library (tools/hostside). Also
// the command table and the helpers every command shares (exit codes, text
// conversion).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"
#include "hostside/session.h"

namespace importhost {

// The ABI's side of the host: selectors, results, records and the file session.
using namespace hostside;

// Exit statuses of importhost.
enum : int {
  kExitOk = 0,
  kExitRefused = 1,  // the plug-in refused a request, or could not be loaded
  kExitUsage = 2,    // the command line is wrong
};

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
// A path from UTF-8 text (the arguments are UTF-8 on both systems).
std::filesystem::path PathFromUtf8(const std::string& utf8);

// The plug-in as importhost holds it: every call hands over a standard
// parameter block, zeroed, as the media host's would be (this plug-in never
// reads it).
class Plugin : public hostside::Plugin {
 public:
  Plugin() { set_std_parms(block_.data()); }

  // The plug-in built beside this executable.
  static std::filesystem::path DefaultPath();

 private:
  std::vector<uint8_t> block_ = std::vector<uint8_t>(256, 0);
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
