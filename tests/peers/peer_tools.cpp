/*
 * Drives outside audio programs through shell commands to write and decode AIFF and AIFF-C files,
 * reporting failure as text and success as an empty string. MakePeerFile turns a case into a
 * sample layout, a length and a signal, saves the signal as raw bytes and has the chosen tool
 * convert it; DecodeWith runs a decoder the other way and loads its output. The case name ties the
 * steps together, being cache key, file name and signal seed at once. The command log and the
 * caches are shared without a lock, so calls must come one at a time.
 */
#include "peers/peer_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "aiff_writer.h"
#include "support/bytes.h"
#include "support/plugin.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace aiff_test::peers {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the tools.

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell string has no escapes, so a quote inside has to close the string,
      // add an escaped quote and open it again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Quote(const fs::path& path) { return Quote(path.string()); }

std::string ReadText(const fs::path& path) {
  // Binary mode keeps line ends untranslated, which ReadBytes depends on for audio data.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  // Converting each char to uint8_t wraps modulo 256, so a char of -1 becomes the byte 255.
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string RunCommand(const std::string& command) {
  const fs::path log = TempDir() / "peer-command.log";
  // The redirections follow the text of `command` and so bind to its last simple command only;
  // pass one program call, not a list or a pipeline. A stdout redirection may already be part of
  // `command`.
  const int status = std::system((command + " </dev/null 2>" + Quote(log)).c_str());
#if defined(_WIN32)
  const int exit_code = status;
#else
  // The wait status is packed: a normal exit with 3 gives 3, while death by signal 9 gives 137,
  // the shell's own convention, so that a crash cannot look like success.
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  if (exit_code == 0) return "";
  // The log has to be read here, since the next command overwrites it.
  return "`" + command + "` exited with " + std::to_string(exit_code) + ":\n" + ReadText(log);
}

#if !defined(_WIN32)
bool HaveProgram(const std::string& name) {
  // The shell's `command -v` succeeds only for a name it can resolve, without running the program.
  return RunCommand("command -v " + Quote(name) + " >/dev/null").empty();
}
#endif

fs::path SfDecodePath() { return ExecutableDir() / "sf_decode"; }

// ---------------------------------------------------------------------------
// The tools and what they are asked to write.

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

namespace {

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
      // Importing the module is the real test, as newer Python releases come without aifc; where
      // it exists, the option silences its deprecation warning.
      return RunCommand("python3 -W ignore::DeprecationWarning -c 'import aifc' >/dev/null").empty()
                 ? ""
                 : "python3 with its aifc module is not installed";
  }
  return "unknown tool";
#endif
}

}  // namespace

std::string MissingTool(Tool tool) {
  static std::map<Tool, std::string> found;
  auto known = found.find(tool);
  // An empty answer is stored too, so a tool that is present is probed no more often than one that
  // is absent.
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

InputFormat InputOf(Kind kind) {
  switch (kind) {
    case Kind::kAiff8:
    case Kind::kNone8:
    case Kind::kUnsigned8:
      // Even the unsigned kind gets signed input; the tool does the conversion.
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
    // Covers the 16-bit PCM kinds and also µ-law, A-law and G.722, whose encoders start from
    // 16-bit linear samples.
    default:
      return {2, false};
  }
}

std::string RateText(double rate) {
  char text[32];
  // 17 significant digits bring any double back unchanged, and %g drops trailing zeros: 44100.0
  // prints as 44100. The longest result has 24 characters, so the buffer suffices.
  std::snprintf(text, sizeof text, "%.17g", rate);
  return text;
}

std::string CaseName(const PeerCase& c) {
  // Indexed by the enumerator's value, so the order must follow Kind, and a new kind needs its
  // entry at the same place. The names must differ, or two cases would share one cached file.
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
  // Division binds tighter than |, so the quotient is made odd last: 16-bit stereo has 4-byte
  // frames, 81920 / 4 = 20480, and | 1 gives 20481.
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

namespace {

uint32_t NextRandom(uint32_t& state) {
  // A xorshift generator: from any nonzero state it visits all 2^32 - 1 nonzero values before
  // repeating, while a zero state would stay zero.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

std::vector<uint8_t> MakeSignal(const InputFormat& input, uint32_t samples, uint32_t seed) {
  std::vector<uint8_t> bytes;
  bytes.reserve(std::size_t{samples} * input.width);
  // Multiplying by an odd constant is one-to-one modulo 2^32, so different seeds start from
  // different states.
  uint32_t state = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
  auto put = [&](uint64_t value) {
    // Counts from width - 1 down to 0, most significant byte first; bits above the width are
    // dropped. With width 3, 0x800000 goes out as 80 00 00.
    for (uint32_t i = input.width; i-- > 0;)
      bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const uint64_t sign_bit = uint64_t{1} << (8 * input.width - 1);
  for (uint32_t n = 0; n < samples; ++n) {
    if (input.is_float && input.width == 4) {
      static constexpr float kSpecial[] = {-1.0f, 1.0f, 0.0f, -0.0f, 1.5f, -2.0f, 1.0e-40f, 0.5f};
      // A signed 32-bit integer times 2^-30 lies in [-2, 2]; the upper end is reachable because
      // 2^31 - 1 rounds up to 2^31 as a float. The special values draw nothing from the generator.
      float value = n < std::size(kSpecial)
                        ? kSpecial[n]
                        : static_cast<float>(static_cast<int32_t>(NextRandom(state))) * 0x1p-30f;
      uint32_t bits;
      // Copying the representation keeps the sign of -0 and the subnormal, which a numeric
      // conversion to an integer would lose.
      std::memcpy(&bits, &value, sizeof bits);
      put(bits);
    } else if (input.is_float) {
      // 64-bit samples are random from the first one on and stay in [-1, 1); a double holds every
      // 32-bit integer exactly, so nothing is rounded.
      double value = static_cast<double>(static_cast<int32_t>(NextRandom(state))) * 0x1p-31;
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put(bits);
    } else {
      // Most negative, most positive, 0, -1, +1, then random.
      static constexpr uint64_t kFirst[] = {0, 0, 0, ~uint64_t{0}, 1};
      // `put` sends only the low `width` bytes, so for widths up to 4 the upper word never reaches
      // the file.
      uint64_t value = uint64_t{NextRandom(state)} << 32 | NextRandom(state);
      // For width 2 the first two samples are 0x8000 and 0x7FFF, that is -32768 and 32767.
      if (n == 0) value = sign_bit;
      if (n == 1) value = sign_bit - 1;
      // The first two entries of kFirst only keep the index equal to n. All ones is -1 at any
      // width once `put` has cut it.
      if (n >= 2 && n < std::size(kFirst)) value = kFirst[n];
      put(value);
    }
  }
  return bytes;
}

namespace {

// A Sun/NeXT .au file of the same big-endian samples, the input that
// sndfile-convert reads.
std::vector<uint8_t> AuFile(const InputFormat& input, const PeerCase& c,
                            const std::vector<uint8_t>& samples) {
  uint32_t encoding = input.width + 1;  // 8-bit 2, 16-bit 3, 24-bit 4, 32-bit 5
  if (input.is_float) encoding = input.width == 4 ? 6 : 7;
  // Six big-endian words make 24 bytes, which is also the data offset in the second one, so the
  // samples follow at once. The rate field is an integer: a fraction in c.rate is cut off.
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

// Takes exactly seven arguments, in the order in which WriteWithTool passes them. The form and the
// sample parameters must be set before writeframes, which writes the header; aifc itself
// compresses the linear samples when the type asks for it.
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
      // Raw input has no header, so its rate, encoding, width, byte order and channels are given
      // ahead of its name, where sox applies them to that file. -D turns dither off, which would
      // otherwise alter low bits.
      return RunCommand("sox -D -t raw -r " + rate + " -e " + encoding + " -b " +
                        std::to_string(8 * input.width) + " -B -c " + channels + " " + Quote(raw) +
                        " -t " + type + " " + Quote(out));
    }
    case Tool::kFfmpeg: {
      // A single byte has no byte order, hence plain s8; two bytes give s16be.
      std::string in_format =
          input.width == 1 ? "s8" : "s" + std::to_string(8 * input.width) + "be";
      if (input.is_float) in_format = input.width == 4 ? "f32be" : "f64be";
      // Input format and PCM codec share a name, s24be and pcm_s24be, so by default the samples
      // are only copied; the kinds below replace the codec alone.
      std::string codec = "pcm_" + in_format;
      if (c.kind == Kind::kLittle16) codec = "pcm_s16le";
      if (c.kind == Kind::kUlaw) codec = "pcm_mulaw";
      if (c.kind == Kind::kAlaw) codec = "pcm_alaw";
      // -y and -nostdin keep ffmpeg from asking about an existing file or reading the terminal.
      return RunCommand("ffmpeg -nostdin -v error -y -f " + in_format + " -ar " + rate + " -ac " +
                        channels + " -i " + Quote(raw) + " -c:a " + codec + " -f aiff " +
                        Quote(out));
    }
    case Tool::kSndfile: {
      // sndfile-convert learns the input's layout from its header, so the raw samples are wrapped
      // first. Only the last extension is replaced: a name ending in 22050.5ch.raw would keep its
      // 22050.5ch.
      const fs::path au = fs::path(raw).replace_extension(".au");
      aiffwriter::WriteFile(au, AuFile(input, c, ReadBytes(raw)));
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
          // Reached for the four kNone kinds and G.722; the refusal comes back as text, like a
          // failed command.
          return "sndfile-convert cannot write " + CaseName(c);
      }
      return RunCommand("sndfile-convert " + option + " " + Quote(au) + " " + Quote(out));
    }
    case Tool::kPython: {
      const fs::path script = TempDir() / "peer_aifc_writer.py";
      if (!fs::exists(script)) {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before python3 opens it.
        std::ofstream(script) << kPythonWriter;
      }
      // Every kind but the three below is passed as NONE.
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

}  // namespace

const PeerFile& MakePeerFile(const PeerCase& c) {
  static std::map<std::string, PeerFile> made;
  const std::string name = CaseName(c);
  // Failures are cached like successes, so a tool that refused a case is not run again for it.
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const fs::path folder = TempDir() / "peers";
  fs::create_directories(folder);
  const fs::path raw = folder / (name + ".raw");
  const fs::path out = folder / (name + (std::string(c.form) == "AIFF" ? ".aiff" : ".aifc"));
  const InputFormat input = InputOf(c.kind);
  // MakeSignal counts single samples, hence frames times channels. Seeding with the name's hash
  // gives a case the same signal whenever it is made in a run.
  aiffwriter::WriteFile(raw, MakeSignal(input, FramesFor(c) * static_cast<uint32_t>(c.channels),
                                        static_cast<uint32_t>(std::hash<std::string>{}(name))));
  PeerFile file{out, WriteWithTool(c, raw, out)};
  // Map nodes stay in place when others are added, so references handed out earlier remain valid.
  // The path is set even when `error` is not empty.
  return made.emplace(name, file).first->second;
}

// ---------------------------------------------------------------------------
// Reading what the tool wrote.

TypeCodes ReadTypeCodes(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // The FORM header takes 12 bytes: id, size and, at offset 8, the form type.
  if (bytes.size() < 12) return {"?", "?"};
  TypeCodes codes{std::string(bytes.begin() + 8, bytes.begin() + 12), "?"};
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const uint32_t size = Big32(bytes, at + 4);
    if (id == "COMM") {
      codes.compression.clear();
      // The common fields fill 18 bytes after the 8-byte chunk header, so the compression type
      // sits at offsets 26 to 29 and needs a chunk of at least 22 bytes. A plain AIFF chunk of 18
      // leaves the string empty.
      if (size >= 22 && at + 30 <= bytes.size()) {
        codes.compression.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 26),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 30));
      }
      break;
    }
    // Chunks start at even offsets: a size of 5 advances by 8 + 5 + 1 = 14. A size reaching past
    // the end just ends the loop.
    at += 8 + std::size_t{size} + (size & 1u);
  }
  return codes;
}

Decoded DecodeWith(Reader reader, const fs::path& path) {
  Decoded decoded;
  // Appending instead of replacing the extension keeps the outputs of x.aiff and x.aifc apart.
  const fs::path out = fs::path(path).concat(".decoded");
  switch (reader) {
    case Reader::kSndfile: {
      const fs::path info = fs::path(path).concat(".info");
      // Standard output goes to the info file and stderr to RunCommand's log, so the summary line
      // and error messages never mix. `sample_bytes` keeps its default of 4.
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
  // The readers share this output name, so it is cleared after each run; removing a file that was
  // never created is no error.
  fs::remove(out);
  return decoded;
}

}  // namespace aiff_test::peers
