/*
 * Runs an output request through its checks, stopping at the first that fails, and picks the
 * stream that can carry messages without mixing them into the data.
 */
#include "command_output.h"

#include <iostream>

#include "command.h"
#include "text.h"

namespace importhost {

int OpenOutput(const std::string& command, const OutputRequest& request, OutputFile& output) {
  // Runs before Open(), so an input is still untouched when the request is refused.
  for (const std::string& input : request.inputs) {
    if (SameFile(input, request.path)) {
      return UsageFailure(command, "the output " + Quoted(request.path) + " is the input itself");
    }
  }
  std::string error;
  if (!output.Open(request.path, error)) return Failure(command, error);
  // is_terminal() is asked of the opened output, hence after Open().
  if (request.binary && !request.force && output.is_terminal()) {
    return UsageFailure(command, request.what + " is not written to a terminal (" +
                                     Shown(output.name()) + "); redirect it, or --force");
  }
  return kExitSuccess;
}

std::ostream& ReportStream(const OutputFile& output) {
  return output.kind() == OutputFile::Kind::kStandardOutput ? std::cerr : std::cout;
}

}  // namespace importhost
