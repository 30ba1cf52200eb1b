// The command table of importhost and the conventions every command keeps:
// how it declares its options (with CLI11, so that each gets its help text,
// bad values are refused alike and `--` ends the options), how it reports
// what went wrong, and what its exit status means.
//
// A command lives in one cmd_*.cpp, which registers it at static
// initialisation:
//
//   CommandRun DefineTypes(CLI::App& app) {
//     auto options = std::make_shared<TypesOptions>();
//     app.add_flag("--json", options->json, "print JSON");
//     return [options](Plugin& plugin) { return RunTypes(plugin, *options); };
//   }
//   const bool kRegistered = RegisterCommand(
//       {"types", "list the file types the plug-in registers", true, &DefineTypes});
//
// main() declares every command, parses the whole line, and only then loads
// the plug-in (for the commands that use it) and runs the chosen one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace CLI {
class App;
}  // namespace CLI

namespace importhost {

// Exit statuses, the same for every command.
constexpr int kExitSuccess = 0;
// Nothing usable was made: an input that cannot be read, an output that cannot
// be written, a file the plug-in refused, a plug-in that cannot be loaded.
constexpr int kExitFailure = 1;
// The command line is wrong (an unknown option, a bad value, a frame range
// outside the file); nothing was read through the plug-in or written.
constexpr int kExitUsageError = 2;
// The output was written but holds less than the input promised: the input
// is truncated, and the output has the frames that are really there.
constexpr int kExitIncomplete = 3;

// Runs a command whose options have been parsed. The plug-in is loaded and
// has answered the startup selector when the command uses it; otherwise it
// is not loaded.
using CommandRun = std::function<int(Plugin& plugin)>;

struct CommandEntry {
  const char* name;
  const char* summary;  // one line, for `importhost --help`
  bool uses_plugin;
  // Declares the command's options and arguments on `app`, bound to storage
  // that the returned function owns, and returns that function.
  CommandRun (*define)(CLI::App& app);
};

// Adds a command to the table; returns true, for a static initialiser.
bool RegisterCommand(const CommandEntry& command);

// The commands, sorted by name.
std::vector<CommandEntry> RegisteredCommands();

// The text every help screen ends with.
extern const char* const kExitStatusHelp;

// "importhost: COMMAND: MESSAGE" on stderr; returns kExitFailure.
int Failure(const std::string& command, const std::string& message);
// The same for a wrong command line, with a pointer to the command's help;
// returns kExitUsageError.
int UsageFailure(const std::string& command, const std::string& message);
// "importhost: COMMAND: WHAT: ResultName (N)" on stderr; returns kExitFailure.
int Refusal(const std::string& command, const std::string& what, int32_t result);
// "importhost: COMMAND: warning: MESSAGE" on stderr.
void Warning(const std::string& command, const std::string& message);

}  // namespace importhost
