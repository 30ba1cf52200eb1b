#include "command.h"

#include <algorithm>
#include <iostream>

namespace importhost {
namespace {

std::vector<CommandEntry>& CommandTable() {
  static std::vector<CommandEntry> table;
  return table;
}

}  // namespace

const char* const kExitStatusHelp =
    "Exit status: 0 success; 1 failure (a file could not be read or written, the plug-in\n"
    "refused it or could not be loaded); 2 usage error (nothing was read or written);\n"
    "3 incomplete (the input is truncated: the output holds the frames that are there).";

bool RegisterCommand(const CommandEntry& command) {
  CommandTable().push_back(command);
  return true;
}

std::vector<CommandEntry> RegisteredCommands() {
  std::vector<CommandEntry> commands = CommandTable();
  std::sort(commands.begin(), commands.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return std::string(a.name) < std::string(b.name);
  });
  return commands;
}

int Failure(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": " << message << "\n";
  return kExitFailure;
}

int UsageFailure(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": " << message << "\n"
            << "Run 'importhost " << command << " --help' for the options.\n";
  return kExitUsageError;
}

int Refusal(const std::string& command, const std::string& what, int32_t result) {
  return Failure(command, what + ": " + ResultName(result));
}

void Warning(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": warning: " << message << "\n";
}

}  // namespace importhost
