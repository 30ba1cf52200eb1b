// Files written by other programs: sox, ffmpeg, libsndfile (sndfile-convert)
// and Python's aifc module make AIFF and AIFF-C files at test time, in every
// sample format the plug-in reads and in several it refuses.
//
// - Accepted files are described and imported through xImportEntry in
//   odd-sized requests and compared bit for bit with libsndfile's float
//   decoding of the same file (sf_decode beside the test executable).
//   libsndfile's normalised floats use the plug-in's scaling, 2^-7, 2^-15 and
//   2^-31 for 8, 16 and 24/32-bit samples, rounded the same way; a separate
//   test holds it to that against ffmpeg's raw samples converted by the
//   plug-in's rules, so a scaling change in libsndfile cannot pass unseen.
// - Refused files answer ResultUnsupportedCompression at get-info.
// - Trimmed copies (selector 44) are read back by sox, ffmpeg and libsndfile,
//   each compared with its own decoding of the source's slice.
//
// Each test checks first which compression type the tool really wrote, so the
// tables below also record what each tool makes. A missing tool skips the
// tests that need it; under Windows every test here skips, the tools being
// Linux programs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation_control/control.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace aiff_test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the tools.

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Quote(const fs::path& path) { return Quote(path.string()); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs `command` in the shell with stdin empty and stderr in a log. Returns ""
// when it exits with 0, else the command, its status and what it printed.
std::string RunCommand(const std::string& command) {
  const fs::path log = TempDir() / "peer-command.log";
  const int status = std::system((command + " </dev/null 2>" + Quote(log)).c_str());
#if defined(_WIN32)
  const int exit_code = status;
#else
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  if (exit_code == 0) return "";
  return "`" + command + "` exited with " + std::to_string(exit_code) + ":\n" + ReadText(log);
}

#if !defined(_WIN32)
bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + Quote(name) + " >/dev/null").empty();
}
#endif

fs::path SfDecodePath() { return ExecutableDir() / "sf_decode"; }

// ---------------------------------------------------------------------------
// The tools and what they are asked to write.

enum class Tool { kSox, kFfmpeg, kSndfile, kPython };

const char* ToolName(Tool tool) {
  switch (tool) {
    case Tool::kSox:
      return "sox";
    case Tool::kFfmpeg:
      return "ffmpeg";
    case Tool::kSndfile:
      return "libsndfile";
    case Tool::kPython:
      return "python";
  }
  return "?";
}

// Why a tool cannot run here, or "" when it can.
std::string FindMissingTool(Tool tool) {
#if defined(_WIN32)
  (void)tool;
  return "the peer tools are Linux programs";
#else
  switch (tool) {
    case Tool::kSox:
      return HaveProgram("sox") ? "" : "sox is not installed";
    case Tool::kFfmpeg:
      return HaveProgram("ffmpeg") ? "" : "ffmpeg is not installed";
    case Tool::kSndfile:
      return HaveProgram("sndfile-convert") ? "" : "sndfile-convert (libsndfile) is not installed";
    case Tool::kPython:
      return RunCommand("python3 -W ignore::DeprecationWarning -c 'import aifc' >/dev/null").empty()
                 ? ""
                 : "python3 with its aifc module is not installed";
  }
  return "unknown tool";
#endif
}

std::string MissingTool(Tool tool) {
  static std::map<Tool, std::string> found;
  auto known = found.find(tool);
  if (known == found.end()) known = found.emplace(tool, FindMissingTool(tool)).first;
  return known->second;
}

std::string MissingDecoder() {
#if defined(_WIN32)
  return "the peer tools are Linux programs";
#else
  return fs::exists(SfDecodePath()) ? "" : "sf_decode (libsndfile) was not built";
#endif
}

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

InputFormat InputOf(Kind kind) {
  switch (kind) {
    case Kind::kAiff8:
    case Kind::kNone8:
    case Kind::kUnsigned8:
      return {1, false};
    case Kind::kAiff24:
    case Kind::kNone24:
    case Kind::kLittle24:
      return {3, false};
    case Kind::kAiff32:
    case Kind::kNone32:
    case Kind::kLittle32:
      return {4, false};
    case Kind::kFloat32:
      return {4, true};
    case Kind::kFloat64:
      return {8, true};
    default:
      return {2, false};
  }
}

struct PeerCase {
  Tool tool;
  Kind kind;
  int channels;
  double rate;
  const char* form;         // the form type the tool writes
  const char* compression;  // the AIFF-C compression type it writes; "" in AIFF
  uint32_t format;          // the description's format code; 0 when refused
};

// Every accepted format from every tool that can write it, with the channel
// counts (1, 2, 6) and the rates (the common ones and the non-integer ones
// where the tool takes them: sox and Python) spread over the rows, so that
// each tool writes each of them at least once.
constexpr std::array kAcceptedCases = {
    // sox: AIFF, AIFF-C "NONE" (with the name "not compressed") and "fl32"
    // (named "32-bit floating point"), after a COMT or FVER chunk.
    PeerCase{Tool::kSox, Kind::kAiff8, 1, 8000, "AIFF", "", 1},
    PeerCase{Tool::kSox, Kind::kAiff16, 2, 44100.5, "AIFF", "", 8},
    PeerCase{Tool::kSox, Kind::kAiff24, 6, 96000, "AIFF", "", 9},
    PeerCase{Tool::kSox, Kind::kAiff32, 2, 48000, "AIFF", "", 10},
    PeerCase{Tool::kSox, Kind::kNone8, 2, 11025, "AIFC", "NONE", 1},
    PeerCase{Tool::kSox, Kind::kNone16, 6, 22050.25, "AIFC", "NONE", 8},
    PeerCase{Tool::kSox, Kind::kNone24, 1, 44100, "AIFC", "NONE", 9},
    PeerCase{Tool::kSox, Kind::kNone32, 1, 96000, "AIFC", "NONE", 10},
    PeerCase{Tool::kSox, Kind::kFloat32, 2, 48000, "AIFC", "fl32", 11},
    PeerCase{Tool::kSox, Kind::kFloat32, 6, 44100.5, "AIFC", "fl32", 11},
    // ffmpeg: AIFF, and "fl32" with an empty name; a CHAN chunk for 6
    // channels. Integer rates only; no AIFF-C "NONE".
    PeerCase{Tool::kFfmpeg, Kind::kAiff8, 2, 11025, "AIFF", "", 1},
    PeerCase{Tool::kFfmpeg, Kind::kAiff16, 1, 96000, "AIFF", "", 8},
    PeerCase{Tool::kFfmpeg, Kind::kAiff16, 6, 48000, "AIFF", "", 8},
    PeerCase{Tool::kFfmpeg, Kind::kAiff24, 2, 44100, "AIFF", "", 9},
    PeerCase{Tool::kFfmpeg, Kind::kAiff32, 6, 8000, "AIFF", "", 10},
    PeerCase{Tool::kFfmpeg, Kind::kFloat32, 1, 44100, "AIFC", "fl32", 11},
    PeerCase{Tool::kFfmpeg, Kind::kFloat32, 2, 96000, "AIFC", "fl32", 11},
    // libsndfile: AIFF only (its float AIFF-C is "FL32", refused below).
    // Integer rates only.
    PeerCase{Tool::kSndfile, Kind::kAiff8, 6, 44100, "AIFF", "", 1},
    PeerCase{Tool::kSndfile, Kind::kAiff16, 2, 8000, "AIFF", "", 8},
    PeerCase{Tool::kSndfile, Kind::kAiff24, 1, 48000, "AIFF", "", 9},
    PeerCase{Tool::kSndfile, Kind::kAiff32, 2, 11025, "AIFF", "", 10},
    // Python's aifc: AIFF and AIFF-C "NONE"; no float.
    PeerCase{Tool::kPython, Kind::kAiff8, 2, 22050.25, "AIFF", "", 1},
    PeerCase{Tool::kPython, Kind::kAiff16, 1, 11025, "AIFF", "", 8},
    PeerCase{Tool::kPython, Kind::kAiff24, 2, 8000, "AIFF", "", 9},
    PeerCase{Tool::kPython, Kind::kAiff32, 6, 44100.5, "AIFF", "", 10},
    PeerCase{Tool::kPython, Kind::kNone8, 1, 48000, "AIFC", "NONE", 1},
    PeerCase{Tool::kPython, Kind::kNone16, 2, 96000, "AIFC", "NONE", 8},
    PeerCase{Tool::kPython, Kind::kNone24, 6, 44100, "AIFC", "NONE", 9},
    PeerCase{Tool::kPython, Kind::kNone32, 2, 22050.25, "AIFC", "NONE", 10},
};

// Every compression type a tool writes that the plug-in does not read.
// libsndfile spells its floats "FL32" and "FL64", little-endian PCM "sowt",
// "42n1" and "23ni", and unsigned 8-bit "raw "; sox cannot write u-law,
// A-law or little-endian AIFF-C (with -L it writes every field of the file
// little-endian, which is no AIFF at all).
constexpr std::array kRefusedCases = {
    PeerCase{Tool::kSox, Kind::kFloat64, 1, 44100, "AIFC", "fl64", 0},
    PeerCase{Tool::kFfmpeg, Kind::kFloat64, 2, 48000, "AIFC", "fl64", 0},
    PeerCase{Tool::kFfmpeg, Kind::kLittle16, 2, 44100, "AIFC", "sowt", 0},
    PeerCase{Tool::kFfmpeg, Kind::kUlaw, 1, 8000, "AIFC", "ulaw", 0},
    PeerCase{Tool::kFfmpeg, Kind::kAlaw, 1, 8000, "AIFC", "alaw", 0},
    PeerCase{Tool::kSndfile, Kind::kFloat32, 2, 44100, "AIFC", "FL32", 0},
    PeerCase{Tool::kSndfile, Kind::kFloat64, 1, 48000, "AIFC", "FL64", 0},
    PeerCase{Tool::kSndfile, Kind::kLittle16, 2, 44100, "AIFC", "sowt", 0},
    PeerCase{Tool::kSndfile, Kind::kLittle24, 2, 44100, "AIFC", "42n1", 0},
    PeerCase{Tool::kSndfile, Kind::kLittle32, 1, 96000, "AIFC", "23ni", 0},
    PeerCase{Tool::kSndfile, Kind::kUnsigned8, 1, 8000, "AIFC", "raw ", 0},
    PeerCase{Tool::kSndfile, Kind::kUlaw, 1, 8000, "AIFC", "ulaw", 0},
    PeerCase{Tool::kSndfile, Kind::kAlaw, 2, 11025, "AIFC", "alaw", 0},
    PeerCase{Tool::kPython, Kind::kUlaw, 1, 8000, "AIFC", "ulaw", 0},
    PeerCase{Tool::kPython, Kind::kAlaw, 2, 22050.25, "AIFC", "alaw", 0},
    PeerCase{Tool::kPython, Kind::kG722, 1, 16000, "AIFC", "G722", 0},
};

std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", rate);
  return text;
}

std::string CaseName(const PeerCase& c) {
  static constexpr const char* kKindNames[] = {
      "aiff8", "aiff16", "aiff24", "aiff32", "none8", "none16", "none24", "none32", "fl32",
      "fl64",  "sowt",   "le24",   "le32",   "uint8", "ulaw",   "alaw",   "g722"};
  return std::string(ToolName(c.tool)) + "-" + kKindNames[static_cast<int>(c.kind)] + "-" +
         std::to_string(c.channels) + "ch-" + RateText(c.rate);
}

// Frames enough for two and a half blocks of 32768 bytes, so that every file
// crosses block boundaries; odd, so that the last block is a short one.
uint32_t FramesFor(const PeerCase& c) {
  const uint32_t frame_bytes = InputOf(c.kind).width * static_cast<uint32_t>(c.channels);
  return (5 * 32768 / 2) / frame_bytes | 1u;
}

// The frames that sox, ffmpeg and libsndfile find in the tool's file. They
// count frames from the SSND chunk's size where it disagrees with COMM, and
// Python's aifc counts the pad byte after sound data of odd length in that
// size, so that in its 8-bit mono files they read the pad byte as one more
// frame. The COMM chunk's count, which the plug-in reports, is the file's.
uint32_t PeerFrames(const PeerCase& c) {
  const uint32_t frames = FramesFor(c);
  const uint32_t data_bytes = frames * InputOf(c.kind).width * static_cast<uint32_t>(c.channels);
  return c.tool == Tool::kPython && data_bytes % 2 != 0 ? frames + 1 : frames;
}

// ---------------------------------------------------------------------------
// The signal: big-endian samples, the extremes of the width first, then
// pseudo-random values over the whole range. Floats start with ±1, ±0, values
// beyond ±1 and a subnormal, then spread over about ±2.

uint32_t NextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::vector<uint8_t> MakeSignal(const InputFormat& input, uint32_t samples, uint32_t seed) {
  std::vector<uint8_t> bytes;
  bytes.reserve(std::size_t{samples} * input.width);
  uint32_t state = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
  auto put = [&](uint64_t value) {
    for (uint32_t i = input.width; i-- > 0;)
      bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const uint64_t sign_bit = uint64_t{1} << (8 * input.width - 1);
  for (uint32_t n = 0; n < samples; ++n) {
    if (input.is_float && input.width == 4) {
      static constexpr float kSpecial[] = {-1.0f, 1.0f, 0.0f, -0.0f, 1.5f, -2.0f, 1.0e-40f, 0.5f};
      float value = n < std::size(kSpecial)
                        ? kSpecial[n]
                        : static_cast<float>(static_cast<int32_t>(NextRandom(state))) * 0x1p-30f;
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put(bits);
    } else if (input.is_float) {
      double value = static_cast<double>(static_cast<int32_t>(NextRandom(state))) * 0x1p-31;
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put(bits);
    } else {
      // Most negative, most positive, 0, -1, +1, then random.
      static constexpr uint64_t kFirst[] = {0, 0, 0, ~uint64_t{0}, 1};
      uint64_t value = uint64_t{NextRandom(state)} << 32 | NextRandom(state);
      if (n == 0) value = sign_bit;
      if (n == 1) value = sign_bit - 1;
      if (n >= 2 && n < std::size(kFirst)) value = kFirst[n];
      put(value);
    }
  }
  return bytes;
}

// A Sun/NeXT .au file of the same big-endian samples, the input that
// sndfile-convert reads.
std::vector<uint8_t> AuFile(const InputFormat& input, const PeerCase& c,
                            const std::vector<uint8_t>& samples) {
  uint32_t encoding = input.width + 1;  // 8-bit 2, 16-bit 3, 24-bit 4, 32-bit 5
  if (input.is_float) encoding = input.width == 4 ? 6 : 7;
  const uint32_t fields[] = {0x2E736E64u /* ".snd" */,
                             24,
                             static_cast<uint32_t>(samples.size()),
                             encoding,
                             static_cast<uint32_t>(c.rate),
                             static_cast<uint32_t>(c.channels)};
  std::vector<uint8_t> file;
  for (uint32_t field : fields) {
    for (int shift = 24; shift >= 0; shift -= 8)
      file.push_back(static_cast<uint8_t>(field >> shift));
  }
  file.insert(file.end(), samples.begin(), samples.end());
  return file;
}

constexpr const char* kPythonWriter = R"(import aifc, sys
out, form, compression, width, channels, rate, raw = sys.argv[1:]
f = aifc.open(out, 'wb')
if form == 'aiff':
    f.aiff()
else:
    f.aifc()
    name = b'not compressed' if compression == 'NONE' else compression.encode()
    f.setcomptype(compression.encode(), name)
f.setnchannels(int(channels))
f.setsampwidth(int(width))
f.setframerate(float(rate))
with open(raw, 'rb') as samples:
    f.writeframes(samples.read())
f.close()
)";

// Has `c.tool` write `out` from `raw` (the input samples, big-endian).
std::string WriteWithTool(const PeerCase& c, const fs::path& raw, const fs::path& out) {
  const InputFormat input = InputOf(c.kind);
  const std::string rate = RateText(c.rate);
  const std::string channels = std::to_string(c.channels);
  switch (c.tool) {
    case Tool::kSox: {
      const std::string encoding = input.is_float ? "floating-point" : "signed-integer";
      const std::string type = std::string(c.form) == "AIFF" ? "aiff" : "aifc";
      return RunCommand("sox -D -t raw -r " + rate + " -e " + encoding + " -b " +
                        std::to_string(8 * input.width) + " -B -c " + channels + " " + Quote(raw) +
                        " -t " + type + " " + Quote(out));
    }
    case Tool::kFfmpeg: {
      std::string in_format =
          input.width == 1 ? "s8" : "s" + std::to_string(8 * input.width) + "be";
      if (input.is_float) in_format = input.width == 4 ? "f32be" : "f64be";
      std::string codec = "pcm_" + in_format;
      if (c.kind == Kind::kLittle16) codec = "pcm_s16le";
      if (c.kind == Kind::kUlaw) codec = "pcm_mulaw";
      if (c.kind == Kind::kAlaw) codec = "pcm_alaw";
      return RunCommand("ffmpeg -nostdin -v error -y -f " + in_format + " -ar " + rate + " -ac " +
                        channels + " -i " + Quote(raw) + " -c:a " + codec + " -f aiff " +
                        Quote(out));
    }
    case Tool::kSndfile: {
      const fs::path au = fs::path(raw).replace_extension(".au");
      WriteBytes(au, AuFile(input, c, ReadBytes(raw)));
      std::string option;
      switch (c.kind) {
        case Kind::kAiff8:
          option = "-pcms8";
          break;
        case Kind::kAiff16:
          option = "-pcm16";
          break;
        case Kind::kAiff24:
          option = "-pcm24";
          break;
        case Kind::kAiff32:
          option = "-pcm32";
          break;
        case Kind::kFloat32:
          option = "-float32";
          break;
        case Kind::kFloat64:
          option = "-float64";
          break;
        case Kind::kLittle16:
          option = "-endian=little -pcm16";
          break;
        case Kind::kLittle24:
          option = "-endian=little -pcm24";
          break;
        case Kind::kLittle32:
          option = "-endian=little -pcm32";
          break;
        case Kind::kUnsigned8:
          option = "-pcmu8";
          break;
        case Kind::kUlaw:
          option = "-ulaw";
          break;
        case Kind::kAlaw:
          option = "-alaw";
          break;
        default:
          return "sndfile-convert cannot write " + CaseName(c);
      }
      return RunCommand("sndfile-convert " + option + " " + Quote(au) + " " + Quote(out));
    }
    case Tool::kPython: {
      const fs::path script = TempDir() / "peer_aifc_writer.py";
      if (!fs::exists(script)) {
        std::ofstream(script) << kPythonWriter;
      }
      std::string compression = "NONE";
      if (c.kind == Kind::kUlaw) compression = "ulaw";
      if (c.kind == Kind::kAlaw) compression = "alaw";
      if (c.kind == Kind::kG722) compression = "G722";
      const std::string form = std::string(c.form) == "AIFF" ? "aiff" : "aifc";
      return RunCommand("python3 -W ignore::DeprecationWarning " + Quote(script) + " " +
                        Quote(out) + " " + form + " " + compression + " " +
                        std::to_string(input.width) + " " + channels + " " + rate + " " +
                        Quote(raw));
    }
  }
  return "unknown tool";
}

// The file of a case, made once per run.
struct PeerFile {
  fs::path path;
  std::string error;  // why it could not be made
};

const PeerFile& MakePeerFile(const PeerCase& c) {
  static std::map<std::string, PeerFile> made;
  const std::string name = CaseName(c);
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const fs::path folder = TempDir() / "peers";
  fs::create_directories(folder);
  const fs::path raw = folder / (name + ".raw");
  const fs::path out = folder / (name + (std::string(c.form) == "AIFF" ? ".aiff" : ".aifc"));
  const InputFormat input = InputOf(c.kind);
  WriteBytes(raw, MakeSignal(input, FramesFor(c) * static_cast<uint32_t>(c.channels),
                             static_cast<uint32_t>(std::hash<std::string>{}(name))));
  PeerFile file{out, WriteWithTool(c, raw, out)};
  return made.emplace(name, file).first->second;
}

// ---------------------------------------------------------------------------
// Reading what the tool wrote.

uint32_t Big32(const std::vector<uint8_t>& bytes, std::size_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// The form type and the AIFF-C compression type ("" without one) of a file,
// or "?" when no COMM chunk is found.
struct TypeCodes {
  std::string form;
  std::string compression;
};

TypeCodes ReadTypeCodes(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() < 12) return {"?", "?"};
  TypeCodes codes{std::string(bytes.begin() + 8, bytes.begin() + 12), "?"};
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const uint32_t size = Big32(bytes, at + 4);
    if (id == "COMM") {
      codes.compression.clear();
      if (size >= 22 && at + 30 <= bytes.size()) {
        codes.compression.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 26),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 30));
      }
      break;
    }
    at += 8 + std::size_t{size} + (size & 1u);
  }
  return codes;
}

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
Decoded DecodeWith(Reader reader, const fs::path& path) {
  Decoded decoded;
  const fs::path out = fs::path(path).concat(".decoded");
  switch (reader) {
    case Reader::kSndfile: {
      const fs::path info = fs::path(path).concat(".info");
      decoded.error = RunCommand(Quote(SfDecodePath()) + " " + Quote(path) + " " + Quote(out) +
                                 " >" + Quote(info));
      decoded.info = ReadText(info);
      break;
    }
    case Reader::kSox:
      decoded.sample_bytes = 8;
      decoded.error = RunCommand("sox " + Quote(path) + " -t f64 " + Quote(out));
      break;
    case Reader::kFfmpeg:
      decoded.sample_bytes = 8;
      decoded.error = RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(path) +
                                 " -f f64le -c:a pcm_f64le " + Quote(out));
      break;
  }
  if (decoded.error.empty()) decoded.bytes = ReadBytes(out);
  fs::remove(out);
  return decoded;
}

// ---------------------------------------------------------------------------
// The plug-in's view of a file.

struct Imported {
  std::vector<float> samples;  // interleaved, frames × channels
  std::string error;           // the first thing that went wrong
};

// Imports the whole file through selector 25 in requests of odd sizes that
// cross block boundaries at different places, alternating an explicit
// position with -1 (continue where the last import ended). The last request
// runs past the end; its tail must be silence.
Imported ImportWholeFile(const PluginSession& session) {
  static constexpr uint32_t kRequestSizes[] = {1, 4093, 7, 8191, 10007, 333, 2, 16411};
  Imported imported;
  const uint32_t channels = session.channels();
  const auto frames = static_cast<uint64_t>(session.frames());
  imported.samples.resize(frames * channels);
  uint64_t position = 0;
  for (std::size_t n = 0; position < frames; ++n) {
    const uint32_t size = kRequestSizes[n % std::size(kRequestSizes)];
    ChannelBuffers buffers(channels, size);
    const int64_t asked = n % 2 == 0 ? static_cast<int64_t>(position) : -1;
    const int32_t result = session.Import(asked, size, buffers);
    if (result != kResultNoError) {
      imported.error = "import at " + std::to_string(position) + " for " + std::to_string(size) +
                       " frames gave " + std::to_string(result);
      return imported;
    }
    if (!buffers.guards_untouched()) {
      imported.error = "import at " + std::to_string(position) + " wrote past its buffers";
      return imported;
    }
    for (uint32_t j = 0; j < size; ++j) {
      for (uint32_t ch = 0; ch < channels; ++ch) {
        if (position + j < frames) {
          imported.samples[(position + j) * channels + ch] = buffers.at(ch, j);
        } else if (buffers.bits(ch, j) != 0) {
          imported.error = "frame " + std::to_string(position + j) + " past the end is not 0.0";
          return imported;
        }
      }
    }
    position += size;
  }
  return imported;
}

std::string Hex(uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bits));
  return text;
}

// Compares the plug-in's samples with a reference, bit for bit; lists the
// first few differences.
::testing::AssertionResult SameBits(const std::vector<float>& imported,
                                    const std::vector<float>& reference, uint32_t channels) {
  if (imported.size() != reference.size()) {
    return ::testing::AssertionFailure() << "the plug-in gave " << imported.size()
                                         << " samples, the reference " << reference.size();
  }
  std::size_t differences = 0;
  std::ostringstream first;
  for (std::size_t i = 0; i < imported.size(); ++i) {
    const uint32_t got = FloatBits(imported[i]);
    const uint32_t want = FloatBits(reference[i]);
    if (got == want) continue;
    if (++differences <= 5) {
      first << "\n  frame " << i / channels << " channel " << i % channels << ": plug-in "
            << Hex(got) << " (" << imported[i] << "), reference " << Hex(want) << " ("
            << reference[i] << ")";
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differences << " of " << imported.size() << " samples differ:" << first.str();
}

// The plug-in's conversion rules applied to one sample that ffmpeg gave as a
// 32-bit big-endian word: for integer files the file's sample left-justified
// in it, for "fl32" the float itself.
float ByTheRules(uint32_t word, uint32_t format) {
  const auto w = static_cast<int32_t>(word);
  switch (format) {
    case 1:  // v × 2^-7, v the signed 8-bit sample
      return static_cast<float>(static_cast<int8_t>(w >> 24)) * 0x1p-7f;
    case 8:  // v × 2^-15, v the signed 16-bit sample
      return static_cast<float>(static_cast<int16_t>(w >> 16)) * 0x1p-15f;
    case 9:  // the 24-bit sample in the top 24 bits, × 2^-31
      return static_cast<float>(static_cast<int32_t>(word & 0xFFFFFF00u)) * 0x1p-31f;
    case 10:  // the nearest float to the 32-bit sample, × 2^-31
      return static_cast<float>(w) * 0x1p-31f;
    default:  // fl32: the bits unchanged
      return BitsFloat(word);
  }
}

// ---------------------------------------------------------------------------
// The tests.

class ToolFiles : public ::testing::TestWithParam<Tool> {};

INSTANTIATE_TEST_SUITE_P(Peers, ToolFiles,
                         ::testing::Values(Tool::kSox, Tool::kFfmpeg, Tool::kSndfile,
                                           Tool::kPython),
                         [](const ::testing::TestParamInfo<Tool>& param_info) {
                           return std::string(ToolName(param_info.param));
                         });

// The description matches what the tool was asked to write (the rate bit for
// bit as a float), and every sample equals libsndfile's float for it.
TEST_P(ToolFiles, AcceptedFilesImportAsLibsndfileDecodesThem) {
  if (const std::string missing = MissingTool(GetParam()); !missing.empty())
    GTEST_SKIP() << missing;
  if (const std::string missing = MissingDecoder(); !missing.empty()) GTEST_SKIP() << missing;
  foundation_control::SetMultipleSequences(false);
  for (const PeerCase& c : kAcceptedCases) {
    if (c.tool != GetParam()) continue;
    SCOPED_TRACE(CaseName(c));
    const PeerFile& file = MakePeerFile(c);
    ASSERT_EQ(file.error, "");
    const TypeCodes codes = ReadTypeCodes(file.path);
    EXPECT_EQ(codes.form, c.form);
    EXPECT_EQ(codes.compression, c.compression);

    const Decoded reference = DecodeWith(Reader::kSndfile, file.path);
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.samples(), std::size_t{PeerFrames(c)} * static_cast<uint32_t>(c.channels));
    std::vector<float> expected(std::size_t{FramesFor(c)} * static_cast<uint32_t>(c.channels));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = reference.FloatAt(i);

    PluginSession session(file.path);
    ASSERT_EQ(session.open_result(), kResultNoError);
    ASSERT_EQ(session.info_result(), kResultNoError);
    EXPECT_EQ(session.channels(), static_cast<uint32_t>(c.channels));
    EXPECT_EQ(session.frames(), int64_t{FramesFor(c)});
    EXPECT_EQ(session.format(), c.format);
    EXPECT_EQ(Hex(FloatBits(session.info().Get<float>(file_info_record::kSampleRate))),
              Hex(FloatBits(static_cast<float>(c.rate))));

    const Imported imported = ImportWholeFile(session);
    ASSERT_EQ(imported.error, "");
    EXPECT_TRUE(SameBits(imported.samples, expected, static_cast<uint32_t>(c.channels)));
  }
}

TEST_P(ToolFiles, RefusedFilesAreUnsupportedCompression) {
  if (const std::string missing = MissingTool(GetParam()); !missing.empty())
    GTEST_SKIP() << missing;
  for (const PeerCase& c : kRefusedCases) {
    if (c.tool != GetParam()) continue;
    SCOPED_TRACE(CaseName(c));
    const PeerFile& file = MakePeerFile(c);
    ASSERT_EQ(file.error, "");
    const TypeCodes codes = ReadTypeCodes(file.path);
    EXPECT_EQ(codes.form, c.form);
    EXPECT_EQ(codes.compression, c.compression);

    PluginSession session(file.path);
    ASSERT_EQ(session.open_result(), kResultNoError);
    EXPECT_EQ(session.info_result(), kResultUnsupportedCompression);
  }
}

// The reference itself: libsndfile's floats for the tool's files equal the
// plug-in's conversion rules applied to the raw samples that ffmpeg reads
// from the same files (as 32-bit integers, or floats for "fl32").
TEST_P(ToolFiles, LibsndfileScalesByTheConversionRules) {
  if (const std::string missing = MissingTool(GetParam()); !missing.empty())
    GTEST_SKIP() << missing;
  if (const std::string missing = MissingDecoder(); !missing.empty()) GTEST_SKIP() << missing;
  if (const std::string missing = MissingTool(Tool::kFfmpeg); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  for (const PeerCase& c : kAcceptedCases) {
    if (c.tool != GetParam()) continue;
    SCOPED_TRACE(CaseName(c));
    const PeerFile& file = MakePeerFile(c);
    ASSERT_EQ(file.error, "");
    const Decoded reference = DecodeWith(Reader::kSndfile, file.path);
    ASSERT_EQ(reference.error, "");

    const fs::path raw = fs::path(file.path).concat(".s32");
    const std::string codec = c.format == 11 ? "f32be" : "s32be";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(file.path) + " -f " + codec +
                         " -c:a pcm_" + codec + " " + Quote(raw)),
              "");
    const std::vector<uint8_t> words = ReadBytes(raw);
    std::vector<float> by_rules(words.size() / 4);
    for (std::size_t i = 0; i < by_rules.size(); ++i) {
      by_rules[i] = ByTheRules(Big32(words, 4 * i), c.format);
    }
    std::vector<float> libsndfile(reference.samples());
    for (std::size_t i = 0; i < libsndfile.size(); ++i) libsndfile[i] = reference.FloatAt(i);
    EXPECT_TRUE(SameBits(libsndfile, by_rules, static_cast<uint32_t>(c.channels)));
  }
}

// Selector 44 from `source` to `destination`, frames [start, start + count).
int32_t Trim(const fs::path& source, const fs::path& destination, uint32_t start, uint32_t count) {
  return TrimFile(Plugin::Shared(), source, destination, start, count);
}

class CopyReaders : public ::testing::TestWithParam<Reader> {};

INSTANTIATE_TEST_SUITE_P(Peers, CopyReaders,
                         ::testing::Values(Reader::kSox, Reader::kFfmpeg, Reader::kSndfile),
                         [](const ::testing::TestParamInfo<Reader>& param_info) {
                           switch (param_info.param) {
                             case Reader::kSox:
                               return std::string("sox");
                             case Reader::kFfmpeg:
                               return std::string("ffmpeg");
                             case Reader::kSndfile:
                               return std::string("libsndfile");
                           }
                           return std::string("unknown");
                         });

// A trimmed copy of every accepted file that the installed tools can make,
// from a third of the way in for an odd number of frames (so that 8-bit mono
// copies end with a pad byte), holds to the sample exactly the range as the
// same reader decodes it from the source.
TEST_P(CopyReaders, TrimmedCopiesHoldExactlyTheRange) {
  const Reader reader = GetParam();
  if (reader == Reader::kSndfile) {
    if (const std::string missing = MissingDecoder(); !missing.empty()) GTEST_SKIP() << missing;
  } else {
    const Tool tool = reader == Reader::kSox ? Tool::kSox : Tool::kFfmpeg;
    if (const std::string missing = MissingTool(tool); !missing.empty()) GTEST_SKIP() << missing;
  }
  int sources = 0;
  for (const PeerCase& c : kAcceptedCases) {
    if (!MissingTool(c.tool).empty()) continue;
    SCOPED_TRACE(CaseName(c));
    const PeerFile& file = MakePeerFile(c);
    ASSERT_EQ(file.error, "");
    ++sources;
    const uint32_t frames = FramesFor(c);
    const uint32_t start = frames / 3;
    const uint32_t count = frames / 2 | 1u;
    const fs::path copy = TempPath(CaseName(c) + ".trimmed" + file.path.extension().string());
    ASSERT_EQ(Trim(file.path, copy, start, count), kResultNoError);

    const Decoded whole = DecodeWith(reader, file.path);
    ASSERT_EQ(whole.error, "");
    const Decoded part = DecodeWith(reader, copy);
    ASSERT_EQ(part.error, "");
    const std::size_t frame_bytes =
        std::size_t{whole.sample_bytes} * static_cast<uint32_t>(c.channels);
    ASSERT_EQ(whole.bytes.size(), PeerFrames(c) * frame_bytes);
    ASSERT_EQ(part.bytes.size() / frame_bytes, count) << "frames the reader found in the copy";
    ASSERT_EQ(part.bytes.size() % frame_bytes, 0u);
    const auto first = whole.bytes.begin() + static_cast<std::ptrdiff_t>(start * frame_bytes);
    const std::vector<uint8_t> slice(first,
                                     first + static_cast<std::ptrdiff_t>(count * frame_bytes));
    EXPECT_TRUE(part.bytes == slice) << "the copy's samples differ from the source's slice";
    if (reader == Reader::kSndfile) {
      EXPECT_EQ(part.info.substr(0, part.info.find(' ')), std::to_string(count));
    }
    fs::remove(copy);
  }
  if (sources == 0) GTEST_SKIP() << "no tool to make the source files is installed";
}

}  // namespace
}  // namespace aiff_test
