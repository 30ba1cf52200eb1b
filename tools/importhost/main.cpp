// importhost: a command-line stand-in for the media host. It loads the
// importer plug-in by path, sends the startup selector and then the requests
// of one command, and prints what the plug-in answered.
//
//   importhost [--plugin PATH] COMMAND [ARGS...]
//
// Exit status: 0 on success, 1 when the plug-in refused a request (the
// result's name goes to stderr) or could not be loaded, 2 for a usage error.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>  // needs windows.h first
#endif

namespace importhost {
namespace {

void PrintHelp(std::ostream& out) {
  out << "usage: importhost [--plugin PATH] COMMAND [ARGS...]\n"
         "\n"
         "Loads the importer plug-in, sends it the startup selector and runs COMMAND.\n"
         "\n"
         "options:\n"
         "  --plugin PATH  the plug-in to load (default: "
      << Plugin::DefaultPath().filename().string()
      << " beside importhost)\n"
         "  --help         this text; 'importhost COMMAND --help' describes a command\n"
         "\n"
         "commands:\n";
  for (const Command& command : Commands()) {
    std::string head =
        std::string(command.name) + (*command.arguments != '\0' ? " " : "") + command.arguments;
    // Long heads get their summary on a line of its own.
    if (head.size() >= 24) head += "\n" + std::string(26, ' ');
    if (head.size() < 24) head.resize(24, ' ');
    out << "  " << head << " " << command.summary << "\n";
  }
  out << "\n"
         "exit status: 0 success, 1 the plug-in refused or could not be loaded, 2 usage error\n";
}

int Usage(const std::string& message) {
  std::cerr << "importhost: " << message << "\n"
            << "usage: importhost [--plugin PATH] COMMAND [ARGS...]  (see --help)\n";
  return kExitUsage;
}

int Run(std::vector<std::string> args) {
  std::filesystem::path plugin_path = Plugin::DefaultPath();
  std::size_t next = 0;
  while (next < args.size() && args[next].rfind("-", 0) == 0) {
    const std::string& option = args[next];
    if (option == "--help" || option == "-h") {
      PrintHelp(std::cout);
      return kExitOk;
    }
    if (option == "--plugin") {
      if (next + 1 >= args.size()) return Usage("--plugin needs a path");
      plugin_path = PathFromUtf8(args[next + 1]);
      next += 2;
      continue;
    }
    if (option.rfind("--plugin=", 0) == 0) {
      plugin_path = PathFromUtf8(option.substr(std::strlen("--plugin=")));
      ++next;
      continue;
    }
    return Usage("unknown option " + option);
  }
  if (next >= args.size()) return Usage("no command given");

  const std::string name = args[next++];
  const Command* command = nullptr;
  const std::vector<Command> commands = Commands();
  for (const Command& candidate : commands) {
    if (name == candidate.name) command = &candidate;
  }
  if (command == nullptr) return Usage("unknown command " + name);

  std::vector<std::string> command_args(args.begin() + static_cast<std::ptrdiff_t>(next),
                                        args.end());
  for (const std::string& arg : command_args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: importhost [--plugin PATH] " << command->name
                << (*command->arguments != '\0' ? " " : "") << command->arguments << "\n"
                << command->summary << "\n";
      return kExitOk;
    }
  }

  Plugin plugin;
  std::string error;
  if (!plugin.Load(plugin_path, error)) {
    std::cerr << "importhost: " << error << "\n";
    return kExitRefused;
  }
  const int32_t started = plugin.Startup();
  if (started != kResultStartup) return Refused("startup (selector 0)", started);

  CommandContext context{plugin, std::move(command_args)};
  return command->run(context);
}

}  // namespace
}  // namespace importhost

int main(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  // The arguments as UTF-8, whatever the console's code page.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    args.push_back(importhost::ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  }
  LocalFree(wide);
  (void)argc;
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return importhost::Run(std::move(args));
}
