/*
 * Turns an input into a description and that description into JSON. DescribeFile() opens the file,
 * copies out the session's answer for each stream, counts the frames present and then settles the
 * header facts; DescriptionJson() writes the result and goes back to the file only for the details
 * of a failure. The session holds one answer at a time, so each is copied before the next stream
 * is described, and the frame count applies to the stream described last.
 */
#include "file_description.h"

#include "aiff_header.h"
#include "json_text.h"
#include "numbers.h"

namespace importhost {
namespace {

// Copies the answer to the latest get-info call, so `stream` has to be the number just described.
// A session must exist, which holds after a successful Open() or a failure at the describe stage.
StreamDescription Current(InputFile& file, int32_t stream) {
  const FileSession& session = file.session();
  return {stream,           session.info_result(), session.sample_rate(), session.channels(),
          session.frames(), session.format()};
}

HeaderFacts Facts(const InputFile& file, bool described, uint32_t format) {
  const HeaderFields& header = file.header();
  HeaderFacts facts;
  // A header reading that disagrees with the plug-in's format is dropped whole: a format 2 bytes
  // wide then yields bytes_per_sample 2 and leaves container, compression and sample size empty.
  if (described && !Agrees(header, format)) {
    if (const uint32_t width = FormatBytesPerSample(format); width != 0) {
      facts.bytes_per_sample = width;
    }
    return facts;
  }
  // The plug-in reads the form type whatever bytes 0..3 hold; a file it
  // refuses is called a FORM file only when it begins like one.
  const std::string container = ContainerName(header);
  if (!container.empty() && (described || header.form)) facts.container = container;
  facts.compression = header.compression;
  if (header.compression) facts.compression_text = CompressionText(header);
  if (header.comm) facts.sample_size = header.sample_size;
  facts.bytes_per_sample = BytesPerSample(header);
  return facts;
}

nlohmann::ordered_json HeaderJson(const std::string& path, const HeaderFacts& facts) {
  // An empty optional becomes JSON null, so its key is still written.
  const auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json out;
  out["path"] = path;
  out["container"] = or_null(facts.container);
  out["compression"] = facts.compression ? nlohmann::ordered_json(FourCcText(*facts.compression))
                                         : nlohmann::ordered_json();
  out["sample_size"] = or_null(facts.sample_size);
  out["bytes_per_sample"] = or_null(facts.bytes_per_sample);
  return out;
}

nlohmann::ordered_json StreamJson(const StreamDescription& d) {
  nlohmann::ordered_json out;
  out["stream"] = d.stream;
  out["result"] = d.result;
  out["result_name"] = BareResultName(d.result);
  // A stream that was not described has no fields to report, so its object ends after stream,
  // result and result_name.
  if (!d.described()) return out;
  out["sample_rate"] = JsonNumber(d.rate);
  out["channels"] = d.channels;
  out["frames"] = d.frames;
  const std::optional<double> seconds = Seconds(d.frames, d.rate);
  out["duration"] = seconds ? JsonNumber(*seconds) : nlohmann::ordered_json();
  out["format"] = d.format;
  out["format_name"] = FormatName(d.format);
  out["decodable"] = d.format != kFormatUnsupported;
  return out;
}

}  // namespace

std::string BareResultName(int32_t result) {
  std::string name = ResultName(result);
  const std::size_t paren = name.rfind(" (");
  if (paren != std::string::npos) name.resize(paren);
  return name;
}

FileDescription DescribeFile(InputFile& file, bool multiple_sequences) {
  FileDescription out;
  out.opened = file.Open(0);
  // A failure at the describe stage still has a get-info result worth recording; after one at the
  // open stage there is no answer to copy.
  if (out.opened || file.failed_stage() == InputFile::Stage::kDescribe) {
    out.streams.push_back(Current(file, 0));
  }
  // Stream n sits at index n, so streams.size() is the number of the next one. A stream that fails
  // is kept as the last entry and clears `opened`, which ends the loop.
  while (out.opened && multiple_sequences && out.streams.back().result == kResultMoreStreams &&
         out.streams.size() < kMaxStreams) {
    const auto stream = static_cast<int32_t>(out.streams.size());
    file.Describe(stream);
    out.streams.push_back(Current(file, stream));
    out.opened = out.streams.back().described();
  }
  out.endless_streams = out.opened && out.streams.back().result == kResultMoreStreams;
  if (out.opened && !out.endless_streams) out.present = file.CountFramesPresent();
  const bool described = out.described();
  // A later stream may have failed although stream 0 was described, so the facts follow
  // `described` rather than `opened`.
  out.facts = Facts(file, described, described ? out.streams.front().format : 0);
  return out;
}

nlohmann::ordered_json DescriptionJson(const std::string& path, const InputFile& file,
                                       const FileDescription& description,
                                       bool multiple_sequences) {
  const bool opened = description.opened;
  const std::vector<StreamDescription>& streams = description.streams;
  const int64_t present = description.present;
  nlohmann::ordered_json out = HeaderJson(path, description.facts);
  if (!opened) {
    out["stage"] = file.failed_stage() == InputFile::Stage::kDescribe ? "describe" : "open";
    // A zero result means that the host's own check stopped the file: result and result_name are
    // then null, and `error` alone carries the reason.
    const bool plugin_answered = file.failed_result() != kResultNoError;
    out["result"] =
        plugin_answered ? nlohmann::ordered_json(file.failed_result()) : nlohmann::ordered_json();
    out["result_name"] = plugin_answered
                             ? nlohmann::ordered_json(BareResultName(file.failed_result()))
                             : nlohmann::ordered_json();
    out["error"] = file.message();
  }
  if (multiple_sequences) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StreamDescription& d : streams) list.push_back(StreamJson(d));
    out["streams"] = list;
  } else if (opened) {
    nlohmann::ordered_json stream = StreamJson(streams.back());
    stream.erase("stream");
    out.update(stream);
  }
  if (opened) {
    // No frame can be imported from a file whose frames are larger than
    // the plug-in's block: what it holds is not known that way.
    out["frames_present"] =
        present < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(present);
    // 1000 frames described and 600 present give true, 1000 and 1000 give false; -1 is kept out
    // because it is not a count.
    out["truncated"] = present >= 0 && present < streams.back().frames;
    if (present < 0) {
      if (multiple_sequences) {
        for (auto& stream : out["streams"]) {
          if (stream.contains("decodable")) stream["decodable"] = false;
        }
      } else {
        out["decodable"] = false;
      }
    }
  }
  return out;
}

}  // namespace importhost
