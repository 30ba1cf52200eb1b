// importhost: a command-line stand-in for the media host. It loads the
// importer plug-in by path, sends the startup selector and then the requests
// of one command, and prints what the plug-in answered.
//
//   importhost [--plugin PATH] COMMAND [OPTIONS] [--] [ARGS...]
//
// The whole command line is parsed before anything is loaded or read, so a
// usage error (exit status 2) never touches a file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "cleanup.h"
#include "command.h"
#include "commands.h"
#include "host.h"
#include "output_file.h"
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
                           std::span<const CommandEntry> commands) {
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

// CLI11's words for what is wrong with the command line, in importhost's:
// in plain lower-case words, naming the first argument that is wrong as it
// was given, as coreutils does for the same errors.
std::string ParseProblem(const CLI::ParseError& error, CLI::App& app,
                         const std::vector<std::string>& args) {
  CLI::App* command = &app;
  for (CLI::App* chosen : app.get_subcommands()) command = chosen;
  // A command hands what it does not take on to importhost's own options.
  const std::vector<std::string> extras = app.remaining(true);
  // After "--" nothing is an option.
  const auto is_option = [&args](const std::string& extra) {
    const auto given = std::find(args.begin(), args.end(), extra);
    return extra.size() > 1 && extra[0] == '-' && std::find(args.begin(), given, "--") == given;
  };
  // An option that nothing takes is the first thing wrong, also where an
  // operand is missing too (`info -take.aif`, `--bogus`), as coreutils
  // names it first.
  const bool extras_error = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  if (extras_error || dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    for (const std::string& extra : extras) {
      if (is_option(extra)) return "unrecognized option " + Quoted(extra);
    }
  }
  if (extras_error && !extras.empty()) return "extra operand " + Quoted(extras.front());
  std::string text = error.what();
  const std::string name = text.substr(0, text.find(": "));
  // "--start: At Most 1 required but received 2"
  if (text.find(" required but received ") != std::string::npos) {
    return name + ": given more than once";
  }
  // "--start: 1 required N missing"
  if (text.size() > 8 && text.compare(text.size() - 8, 8, " missing") == 0 &&
      text.find(" required ") != std::string::npos) {
    return name + " needs a value";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command == &app) {
    return "no command given";
  }
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

int UnknownCommandFailure(const std::string& name) {
  std::cerr << "importhost: unknown command " << Quoted(name) << "\n"
            << "Run 'importhost --help' for the commands.\n";
  return kExitUsageError;
}

// Like coreutils' close_stdout: what was printed must have reached
// standard output, or the run failed. `status` is the command's.
int FinishStandardOutput(const std::string& command, int status) {
  // std::cout writes straight into stdout's buffer (it is synchronised with
  // stdio), so one fflush sends both, and its errno is the reason.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_error = errno;
  if (flushed && std::ferror(stdout) == 0 && std::cout.good()) return status;
  const std::string reason = flush_error != 0 ? SystemReason(flush_error) : "a write failed";
  std::cerr << "importhost: " << (command.empty() ? "" : command + ": ")
            << "cannot write standard output: " << reason << "\n";
  return status == kExitSuccess || status == kExitIncomplete ? kExitFailure : status;
}

int Run(std::vector<std::string> args, std::string& chosen_name) {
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
  // The help calls them commands, as every message and the README do.
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  // "/x" is a path, not an option, on Windows too.
  app.allow_windows_style_options(false);
  // --plugin may also follow the command.
  app.fallthrough();
  app.footer(kExitStatusHelp);
  app.set_version_flag("--version", std::string("importhost ") + AIFF_VERSION,
                       "print importhost's version and exit");

  const std::span<const CommandEntry> commands = Commands();
  std::vector<CommandRun> runs;
  for (const CommandEntry& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    sub->group("Commands");
    runs.push_back(command.define(*sub));
    // A command's footer, if it has one, explains it further.
    const std::string details = sub->get_footer();
    sub->footer(details.empty() ? kExitStatusHelp : details + "\n\n" + kExitStatusHelp);
  }

  const std::string unknown = UnknownCommand(args, commands);
  const std::vector<std::string> given = args;
  try {
    // CLI11 takes the arguments last first.
    std::reverse(args.begin(), args.end());
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // `importhost nosuch --help` asks for the help of no command.
    if (!unknown.empty()) return UnknownCommandFailure(unknown);
    std::cout << app.help();
    return kExitSuccess;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitSuccess;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    const std::string chosen = ChosenName(app);
    if (!chosen.empty()) return UsageFailure(chosen, ParseProblem(error, app, given));
    if (!unknown.empty()) return UnknownCommandFailure(unknown);
    std::cerr << "importhost: " << ParseProblem(error, app, given) << "\n"
              << "Run 'importhost --help' for the commands.\n";
    return kExitUsageError;
  }

  std::size_t chosen = 0;
  while (!app.got_subcommand(commands[chosen].name)) ++chosen;
  const CommandEntry& command = commands[chosen];
  chosen_name = command.name;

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

#if defined(_WIN32)
// A Windows argument as UTF-8, whatever the console's code page. An unpaired
// surrogate keeps its own 3-byte form (which is not UTF-8), so that a name
// holding one is refused as such rather than turned into another name.
std::string ArgumentText(const wchar_t* wide) {
  std::string out;
  const std::size_t length = std::wcslen(wide);
  for (std::size_t i = 0; i < length; ++i) {
    const auto unit = static_cast<char16_t>(wide[i]);
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] < 0xE000;
    if (unit >= 0xD800 && unit < 0xE000 && !pair) {
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      continue;
    }
    const std::size_t units = pair ? 2 : 1;
    out += ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide + i), units));
    i += units - 1;
  }
  return out;
}
#endif

}  // namespace
}  // namespace importhost

int main(int argc, char** argv) {
  if (int status = 0; importhost::cleanup::RunAsGuardian(status)) return status;
  importhost::cleanup::InstallHandlers();
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argv;
  (void)argc;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    args.push_back(importhost::ArgumentText(wide[i]));
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  std::string command;
  int status = importhost::kExitFailure;
  // An exception reaching here has unwound every output, so the temporary
  // files are gone; what is left is to say why.
  try {
    status = importhost::Run(std::move(args), command);
  } catch (const std::bad_alloc&) {
    std::fputs(("importhost: " + (command.empty() ? "" : command + ": ") +
                "out of memory: an allocation failed, and the output was not made\n")
                   .c_str(),
               stderr);
    return importhost::kExitFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "importhost: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ",
                 error.what());
    return importhost::kExitFailure;
  }
  return importhost::FinishStandardOutput(command, status);
}
