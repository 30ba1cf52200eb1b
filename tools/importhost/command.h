// The conventions every command of importhost keeps: how it declares its
// options (with CLI11, so that each gets its help text, bad values are
// refused alike and `--` ends the options), how it reports what went wrong,
// and what its exit status means. The commands themselves are listed in one
// table (commands.h).
//
// A command lives in one cmd_*.cpp, which defines the function that declares
// its options and returns the function that runs it:
//
//   CommandRun DefineTypes(CLI::App& app) {
//     auto options = std::make_shared<TypesOptions>();
//     app.add_flag("--json", options->json, "print JSON");
//     return [options](Plugin& plugin) { return RunTypes(plugin, *options); };
//   }
//
// main() declares every command, parses the whole line, and only then loads
// the plug-in (for the commands that use it) and runs the chosen one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace CLI {
class App;
class Validator;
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

// Checks of option values that say what is wrong in plain words, after the
// option's name: "--start: -5 is not in range 0 to 4294967295", "--width:
// 'abc' is not a number", "--seconds: nan is not a number".
CLI::Validator WholeNumberIn(int64_t min, int64_t max);
CLI::Validator NumberIn(double min, double max);
// An output name the plug-in and the file system can both be given exactly
// (text.h, NameProblem), and not empty.
CLI::Validator ExactName();
// An input name: not empty, and not "-", which would be standard input: the
// plug-in opens its input by name and seeks in it, which a pipe cannot do.
CLI::Validator InputName();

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
