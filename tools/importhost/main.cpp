// importhost: a command-line stand-in for the media host. It loads the
// importer plug-in by path, sends the startup selector and then the requests
// of one command, and prints what the plug-in answered.
//
//   importhost [--plugin PATH] COMMAND [OPTIONS] [--] [ARGS...]
//
// The whole command line is parsed before anything is loaded or read, so a
// usage error (exit status 2) never touches a file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "host.h"
#include "text.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>  // needs windows.h first
#endif

namespace importhost {
namespace {

// The command that was chosen, or "" while none was.
std::string ChosenName(CLI::App& app) {
  for (CLI::App* command : app.get_subcommands()) return command->get_name();
  return "";
}

// The first argument that is not an option (or --plugin's value), when it
// names no command.
std::string UnknownCommand(const std::vector<std::string>& args,
                           const std::vector<CommandEntry>& commands) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin") {
      ++i;
      continue;
    }
    if (args[i].rfind("-", 0) == 0) continue;
    for (const CommandEntry& command : commands) {
      if (args[i] == command.name) return "";
    }
    return args[i];
  }
  return "";
}

int Run(std::vector<std::string> args) {
  CLI::App app(
      "Loads the importer plug-in, sends it the startup selector and runs COMMAND.\n"
      "'importhost COMMAND --help' describes a command and its options.",
      "importhost");
  std::string plugin_text;
  app.add_option("--plugin", plugin_text,
                 "the plug-in to load; a relative path starts from the current folder "
                 "(default: " +
                     Plugin::DefaultPath().filename().string() + " beside importhost)")
      ->type_name("PATH");
  app.require_subcommand(1);
  // "/x" is a path, not an option, on Windows too.
  app.allow_windows_style_options(false);
  // --plugin may also follow the command.
  app.fallthrough();
  app.footer(kExitStatusHelp);

  const std::vector<CommandEntry> commands = RegisteredCommands();
  std::vector<CommandRun> runs;
  for (const CommandEntry& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    runs.push_back(command.define(*sub));
    // A command's footer, if it has one, explains it further.
    const std::string details = sub->get_footer();
    sub->footer(details.empty() ? kExitStatusHelp : details + "\n\n" + kExitStatusHelp);
  }

  const std::string unknown = UnknownCommand(args, commands);
  try {
    // CLI11 takes the arguments last first.
    std::reverse(args.begin(), args.end());
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitSuccess;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    const std::string chosen = ChosenName(app);
    if (!chosen.empty()) return UsageFailure(chosen, error.what());
    std::cerr << "importhost: "
              << (unknown.empty() ? std::string(error.what()) : "unknown command '" + unknown + "'")
              << "\n"
              << "Run 'importhost --help' for the commands.\n";
    return kExitUsageError;
  }

  std::size_t chosen = 0;
  while (!app.got_subcommand(commands[chosen].name)) ++chosen;
  const CommandEntry& command = commands[chosen];

  Plugin plugin;
  if (command.uses_plugin) {
    std::filesystem::path plugin_path = Plugin::DefaultPath();
    if (!plugin_text.empty()) {
      // The loaders search their own lists for a bare name; a path given
      // here means the file it names from the current folder.
      std::error_code ignored;
      plugin_path = std::filesystem::absolute(PathFromUtf8(plugin_text), ignored);
    }
    std::string error;
    if (!plugin.Load(plugin_path, error)) return Failure(command.name, error);
    const int32_t started = plugin.Startup();
    if (started != kResultStartup) return Refusal(command.name, "startup (selector 0)", started);
  }
  return runs[chosen](plugin);
}

}  // namespace
}  // namespace importhost

int main(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  // The arguments as UTF-8, whatever the console's code page.
  (void)argv;
  (void)argc;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    args.push_back(importhost::ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return importhost::Run(std::move(args));
}
