// How a command opens what it writes, the same for every command: an audio
// file, a copy, a picture or a report. One call makes every check the
// output gets before anything is decoded, in this order:
//
// 1. The output may not be one of the command's inputs: writing it would
//    destroy what is being read (a usage error, exit status 2).
// 2. It is opened by the replace policy (output_file.h): a folder, a missing
//    folder, a file the user may not write or replace fails here with the
//    system's reason (exit status 1).
// 3. Binary output is not written to a terminal unless forced (a usage
//    error); text, such as a report, is.
//
// The command's own lines about what it wrote then go to ReportStream(),
// which is never the output itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "output_file.h"

namespace importhost {

struct OutputRequest {
  // The output as given: a path, or "-" (or another name of standard output).
  std::string path{};
  // The files the command reads, which the output may not be.
  std::vector<std::string> inputs{};
  // What is written, as the terminal refusal names it: "binary audio", "a
  // binary AIFF file", "a PNG picture".
  std::string what{};
  // Binary output is refused on a terminal; text output (a report) is not.
  bool binary = true;
  // --force: binary output to a terminal too.
  bool force = false;
};

// Opens `output` for `request` with the checks above. kExitSuccess with the
// output open, or the exit status after the message, which names `command`,
// is on stderr.
int OpenOutput(const std::string& command, const OutputRequest& request, OutputFile& output);

// Where a command says what it wrote: stderr when the output is standard
// output, stdout otherwise.
std::ostream& ReportStream(const OutputFile& output);

}  // namespace importhost
