/*
 * Supplies the option checks and the error reporting that commands share. The checks are CLI11
 * validators: they run while the command line is parsed, and return an empty string to accept a
 * value or the message to show. The reporting functions write to standard error, leaving standard
 * output to a command's own data. Those that end a command also return its exit status, so a
 * caller can report and leave in one return statement.
 */
#include "command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <CLI/CLI.hpp>

#include "text.h"

namespace importhost {
const char* const kExitStatusHelp =
    "Exit status: 0 success (the output is whole and right); 1 failure (a file or\n"
    "standard output could not be read or written, the plug-in refused the file or\n"
    "could not be loaded, memory ran out); 2 usage error (nothing was read or\n"
    "written); 3 incomplete (the input is truncated: the output holds the frames that\n"
    "are there). A run ended by a signal leaves no temporary file.";

namespace {

// Whether all of `text` reads as a number (a word, or a number with
// something after it, does not).
bool ReadsAsNumber(const std::string& text, double& value) {
  // The end pointer lets the caller demand that the whole text was used: "12abc" stops at the "a"
  // and is refused. from_chars also takes no leading space or plus sign, and ignores the locale.
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error != std::errc::invalid_argument && stop == end && !text.empty();
}

// Drops trailing zeros, so a bound of 0.5 reads "0.5" where std::to_string would give "0.500000".
std::string Plain(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

// Only the integer parse can accept a value. The second parse, as a double, just picks the
// message: "abc" is not a number, "1.5" is not whole, and "1e3" is whole but not written in
// digits.
CLI::Validator WholeNumberIn(int64_t min, int64_t max) {
  const std::string range =
      " is not in range " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // Digits too long for 64 bits fail here and go on to the double parse:
        // 99999999999999999999 reads as 1e20 and is reported as out of range.
        if (error == std::errc() && stop == end && !text.empty()) {
          return value < min || value > max ? text + range : "";
        }
        double number = 0;
        if (!ReadsAsNumber(text, number) || std::isnan(number)) {
          return Quoted(text) + " is not a number";
        }
        if (number != std::floor(number)) return text + " is not a whole number";
        if (number < static_cast<double>(min) || number > static_cast<double>(max)) {
          return text + range;
        }
        return text + " is not written as a whole number in digits";
      },
      "", "whole number");
}

CLI::Validator NumberIn(double min, double max) {
  const std::string range = " is not in range " + Plain(min) + " to " + Plain(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        double value = 0;
        // The NaN test is needed because "nan" parses as a number and compares false with both
        // bounds, so the range test below would let it through.
        if (!ReadsAsNumber(text, value) || std::isnan(value)) {
          return Quoted(text) + " is not a number";
        }
        return value < min || value > max ? text + range : "";
      },
      "", "number");
}

namespace {

constexpr char kEmptyName[] = "an empty name names no file";

}  // namespace

CLI::Validator ExactName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty()) return kEmptyName;
        const std::string problem = NameProblem(text);
        return problem.empty() ? "" : "the name " + Quoted(text) + " " + problem;
      },
      "", "name");
}

// Refuses just the empty name and a bare "-". Whether the file exists is left to the command that
// opens it.
CLI::Validator InputName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty()) return kEmptyName;
        if (text != "-") return "";
        return "'-' would be standard input, which the plug-in cannot read: it opens its input "
               "by name and seeks in it; save it to a file first ('./-' names a file called -)";
      },
      "", "file");
}

int Failure(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": " << message << "\n";
  return kExitFailure;
}

// Differs from Failure in the exit status and in pointing to the command's help, so it suits
// errors the user can cure by changing the options.
int UsageFailure(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": " << message << "\n"
            << "Run 'importhost " << command << " --help' for the options.\n";
  return kExitUsageError;
}

int Refusal(const std::string& command, const std::string& what, int32_t result) {
  return Failure(command, what + ": " + ResultName(result));
}

// Returns nothing: a warning does not end the command, and the caller chooses the exit status.
void Warning(const std::string& command, const std::string& message) {
  std::cerr << "importhost: " << command << ": warning: " << message << "\n";
}

}  // namespace importhost
