// A file as `info` describes it, shared by the commands that report on files
// (info, scan): every stream's get-info answer (selector 37), how many of its
// frames are really there, and the container, compression and sample size
// read from its header where that reading is the plug-in's own, with the
// one JSON object of `info --json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"
#include "input_file.h"

namespace importhost {

// More streams than a file can have channels (the COMM count is 16-bit); stops
// a plug-in that never says the last stream.
constexpr int32_t kMaxStreams = 32768;

// One get-info answer: the result and the description fields.
struct StreamDescription {
  int32_t stream;
  int32_t result;
  float rate;
  uint32_t channels;
  int64_t frames;
  uint32_t format;

  bool described() const { return Described(result); }
};

// The container, compression and sample size of a file, one answer for every
// output. For a file the plug-in describes they come from importhost's
// reading of the header only where that reading agrees with the plug-in's
// description, and otherwise only from what the described format says; for
// a file it refuses, the reading explains the refusal.
struct HeaderFacts {
  std::optional<std::string> container;  // "AIFF", "AIFC", another form type
  std::optional<uint32_t> compression;
  std::string compression_text;  // "'sowt' (little-endian PCM)"
  std::optional<int> sample_size;
  std::optional<uint32_t> bytes_per_sample;
};

struct FileDescription {
  // Whether the file opened and every stream asked for was described.
  bool opened = false;
  // Stream 0 alone, or with multiple sequences every stream up to the one
  // that failed or was the last; empty when the file did not open.
  std::vector<StreamDescription> streams;
  // The plug-in kept answering that more streams follow (kMaxStreams).
  bool endless_streams = false;
  // InputFile::CountFramesPresent() of the open file, else 0.
  int64_t present = 0;
  HeaderFacts facts;

  bool described() const { return !streams.empty() && streams.front().described(); }
};

// Opens and describes `file`: with `multiple_sequences` (the host's feature
// switched on) every stream for as long as the plug-in says that more follow.
FileDescription DescribeFile(InputFile& file, bool multiple_sequences);

// "ResultBadFile" from "ResultBadFile (2)".
std::string BareResultName(int32_t result);

// info --json's object for the file: path, container, compression,
// sample_size, bytes_per_sample, the failure's stage, result and error, the
// description fields (in `streams` with multiple sequences), frames_present
// and truncated.
nlohmann::ordered_json DescriptionJson(const std::string& path, const InputFile& file,
                                       const FileDescription& description, bool multiple_sequences);

}  // namespace importhost
