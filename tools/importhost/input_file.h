// An input as a command gets it. Before the plug-in sees the path, the host
// checks it itself, so that the user learns the system's reason (no such
// file, a folder, no permission, an empty file) rather than only a result
// code. Then the plug-in opens (39) and describes (37) it, and the header
// fields that importhost reads on its own name what the plug-in refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aiff_header.h"
#include "host.h"

namespace importhost {

// "cannot read 'PATH': REASON".
std::string CannotRead(const std::string& path, const std::string& reason);

// 0 when this process can open `path` for reading now, else the errno value
// (no such file, no permission, no descriptors left).
int ReadError(const std::string& path);

// Empty when `path` (UTF-8) names a regular file that is not empty and that
// this process may open for reading, and that is not standard output too;
// else "cannot read 'PATH': REASON".
std::string InputProblem(const std::string& path);

class InputFile {
 public:
  // Where opening stopped.
  enum class Stage {
    kNone,      // not tried, or described
    kOpen,      // the host's checks or selector 39
    kDescribe,  // selector 37
  };

  InputFile(const Plugin& plugin, std::string path);

  // Checks the path, opens the file and describes stream `stream`; false
  // with message() set when one of them fails. The file is closed and
  // disposed of when this object goes.
  bool Open(int32_t stream = 0);
  // Describes another stream of the open file (multiple sequences).
  int32_t Describe(int32_t stream);

  const std::string& path() const { return path_; }
  FileSession& session() { return *session_; }
  const HeaderFields& header() const { return header_; }
  Stage failed_stage() const { return stage_; }
  // The plug-in's result at the failed stage; 0 when the host's own check
  // failed.
  int32_t failed_result() const { return result_; }
  // "PATH: WHAT WENT WRONG (open, selector 39: ResultBadFile (2))".
  const std::string& message() const { return message_; }

  // Whether the description says that the samples cannot be decoded (a
  // format the plug-in delivers as silence).
  bool undecodable() const;
  // "40-bit samples cannot be decoded; an import delivers silence".
  std::string UndecodableText() const;

  // Whether importhost's reading of the header is the plug-in's (it leads
  // to the described format), so that it may describe the file too.
  bool header_agrees() const;
  // The bytes of one whole frame of the file (all its channels, also when
  // one mono stream is described), or 0 when unknown.
  uint64_t FrameBytes() const;
  // Whether a frame is larger than the plug-in's read block, so that no
  // frame can be imported; and the sentence that says so.
  bool FrameTooLarge() const;
  std::string FrameTooLargeText() const;

  // How many of the described frames can really be imported: all of them,
  // or fewer when the file is cut short. Found with one-frame imports
  // (selector 25): the last frame, then a binary search when it fails.
  // -1 when no frame can be imported at all (FrameTooLarge()), which says
  // nothing about truncation.
  int64_t CountFramesPresent();

 private:
  const Plugin& plugin_;
  std::string path_;
  std::unique_ptr<FileSession> session_;
  HeaderFields header_;
  Stage stage_ = Stage::kNone;
  int32_t result_ = kResultNoError;
  std::string message_;
};

}  // namespace importhost
