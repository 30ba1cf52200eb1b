// The peer tools of the tests: running sox, ffmpeg, libsndfile's
// sndfile-convert and Python's aifc module to write AIFF and AIFF-C files from
// a generated signal, and sox, ffmpeg and libsndfile (sf_decode) to decode
// files, with what each tool was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace aiff_test::peers {

// ---------------------------------------------------------------------------
// Running the tools.

std::string Quote(const std::string& text);
std::string Quote(const std::filesystem::path& path);
// The file's bytes as text; empty when there is no file.
std::string ReadText(const std::filesystem::path& path);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// Runs `command` in the shell with stdin empty and stderr in a log. Returns ""
// when it exits with 0, else the command, its status and what it printed.
std::string RunCommand(const std::string& command);

#if !defined(_WIN32)
bool HaveProgram(const std::string& name);
#endif

// sf_decode, the libsndfile decoder built beside the test executable.
std::filesystem::path SfDecodePath();

// ---------------------------------------------------------------------------
// The tools and what they are asked to write.

enum class Tool { kSox, kFfmpeg, kSndfile, kPython };

const char* ToolName(Tool tool);
// Why a tool cannot run here, or "" when it can; found once per run.
std::string MissingTool(Tool tool);
// Why sf_decode cannot run here, or "".
std::string MissingDecoder();

// What a tool is asked to make. "Aiff" kinds are form AIFF; the others are
// AIFF-C, named after the compression they ask for.
enum class Kind {
  kAiff8,
  kAiff16,
  kAiff24,
  kAiff32,
  kNone8,
  kNone16,
  kNone24,
  kNone32,
  kFloat32,
  kFloat64,
  kLittle16,
  kLittle24,
  kLittle32,
  kUnsigned8,
  kUlaw,
  kAlaw,
  kG722,
};

// The samples handed to the tool: `width` bytes each, integers unless
// `is_float`. A tool gets samples of the width it writes, so that for PCM it
// only has to copy them.
struct InputFormat {
  uint32_t width;
  bool is_float;
};

InputFormat InputOf(Kind kind);

struct PeerCase {
  Tool tool;
  Kind kind;
  int channels;
  double rate;
  const char* form;         // the form type the tool writes
  const char* compression;  // the AIFF-C compression type it writes; "" in AIFF
  uint32_t format;          // the description's format code; 0 when refused
};

std::string RateText(double rate);
std::string CaseName(const PeerCase& c);
// Frames enough for two and a half blocks of 32768 bytes, odd.
uint32_t FramesFor(const PeerCase& c);
// The frames that sox, ffmpeg and libsndfile find in the tool's file.
uint32_t PeerFrames(const PeerCase& c);

// The signal: `samples` big-endian samples of the input format, the extremes
// of the width first, then pseudo-random values.
std::vector<uint8_t> MakeSignal(const InputFormat& input, uint32_t samples, uint32_t seed);

// The file of a case, made once per run.
struct PeerFile {
  std::filesystem::path path;
  std::string error;  // why it could not be made
};

const PeerFile& MakePeerFile(const PeerCase& c);

// ---------------------------------------------------------------------------
// Reading what the tool wrote.

// The form type and the AIFF-C compression type ("" without one) of a file,
// or "?" when no COMM chunk is found.
struct TypeCodes {
  std::string form;
  std::string compression;
};

TypeCodes ReadTypeCodes(const std::filesystem::path& path);

// A decoding by a peer: its samples as raw bytes, `sample_bytes` each,
// interleaved.
struct Decoded {
  std::vector<uint8_t> bytes;
  uint32_t sample_bytes = 4;
  std::string error;
  std::string info;  // sf_decode's "frames channels rate format"

  std::size_t samples() const { return bytes.size() / sample_bytes; }
  float FloatAt(std::size_t sample) const {
    float value;
    std::memcpy(&value, bytes.data() + sample * sizeof value, sizeof value);
    return value;
  }
};

enum class Reader { kSox, kFfmpeg, kSndfile };

// Decodes `path` with a peer: libsndfile gives normalised 32-bit floats; sox
// and ffmpeg give 64-bit floats, which hold every sample they read exactly.
Decoded DecodeWith(Reader reader, const std::filesystem::path& path);

}  // namespace aiff_test::peers
