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
#include "peers/peer_tools.h"
#include "support/bytes.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/trim_copies.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;
using namespace peers;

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

// The copies of every sample format that the trim tests read back through the
// plug-in (trim_copy_test.cpp), read by sox and libsndfile: sox decodes each
// to the same samples as the matching slice of the source, and both report
// the range's frame count.
TEST(PeerCopies, SoxAndSndfileReadWriterMadeCopies) {
#if defined(_WIN32)
  GTEST_SKIP() << "sox and sndfile-info are Linux programs; not run under Wine";
#else
  if (!HaveProgram("sox") || !HaveProgram("soxi")) {
    GTEST_SKIP() << "sox is not installed (apt-get install sox)";
  }
  const bool have_sndfile = HaveProgram("sndfile-info");
  for (const RoundTripCase& test : RoundTripCases()) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, test.start, test.count), kNoError);

    const fs::path length = TempPath("length.txt");
    ASSERT_EQ("", RunCommand("soxi -s " + Quote(copy) + " > " + Quote(length) + " 2>&1"))
        << ReadText(length);
    EXPECT_EQ(ReadText(length), std::to_string(test.count) + "\n");

    const fs::path copy_raw = TempPath("copy.s32");
    const fs::path slice_raw = TempPath("slice.s32");
    ASSERT_EQ("", RunCommand("sox -D " + Quote(copy) + " -t s32 " + Quote(copy_raw)));
    ASSERT_EQ("", RunCommand("sox -D " + Quote(source) + " -t s32 " + Quote(slice_raw) + " trim " +
                             std::to_string(test.start) + "s " + std::to_string(test.count) + "s"));
    const aiffwriter::Bytes decoded = aiffwriter::ReadFile(copy_raw);
    const aiffwriter::Bytes copy_bytes = aiffwriter::ReadFile(copy);
    const std::size_t channels = std::size_t{copy_bytes.at(20)} << 8 | copy_bytes.at(21);
    EXPECT_EQ(decoded.size(), std::size_t{test.count} * 4 * channels);
    EXPECT_TRUE(SameBytes(decoded, aiffwriter::ReadFile(slice_raw)));

    if (!have_sndfile) continue;
    const fs::path info = TempPath("info.txt");
    ASSERT_EQ("", RunCommand("sndfile-info " + Quote(copy) + " > " + Quote(info) + " 2>&1"));
    const std::string text = ReadText(info);
    EXPECT_NE(text.find("Frames      : " + std::to_string(test.count) + "\n"), std::string::npos)
        << text;
  }
  if (!have_sndfile)
    GTEST_SKIP() << "sndfile-info is not installed (apt-get install sndfile-programs)";
#endif
}

}  // namespace
}  // namespace aiff_test
