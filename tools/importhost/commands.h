// The commands of importhost, in one explicit table: a command's name, its
// one-line summary, whether it needs the plug-in, and the function that
// declares its options (in its cmd_*.cpp). Nothing registers itself, so a
// command cannot go missing because its file was left out of the build: the
// table would not link.
#pragma once

#include <span>

#include "command.h"

namespace importhost {

CommandRun DefineConvert(CLI::App& app);
CommandRun DefineInfo(CLI::App& app);
CommandRun DefineSample(CLI::App& app);
CommandRun DefineScan(CLI::App& app);
CommandRun DefineStats(CLI::App& app);
CommandRun DefineTrim(CLI::App& app);
CommandRun DefineTypes(CLI::App& app);
CommandRun DefineWaveform(CLI::App& app);

// Every command, in the order `importhost --help` lists them.
std::span<const CommandEntry> Commands();

}  // namespace importhost
