// Writes the generated seeds of both fuzz targets: files made with the AIFF
// writer, each followed by control bytes that walk the file's interesting
// places (block boundaries, the end, sequential reads, reopening).
//
//   aiff_fuzz_seeds IMPORT_FOLDER TRIM_FOLDER
//   aiff_fuzz_seeds --append FILE_FOLDER IMPORT_FOLDER TRIM_FOLDER
//
// The second form makes seeds of the files in FILE_FOLDER (made by other
// tools) instead. The folders are created; files in them with the same names
// are replaced.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "fuzz_controls.h"

namespace {

using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;
namespace ic = aiff_fuzz::import_control;
namespace tc = aiff_fuzz::trim_control;

struct Seed {
  std::string name;
  Bytes file;
};

Bytes Samples16(uint32_t count) {
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < count; ++i) values.push_back(aiffwriter::TestSample(i, 0, 16));
  return aiffwriter::EncodeBigEndian(values, 2);
}

std::vector<Seed> Seeds() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  std::vector<Seed> seeds;
  // Well-formed files of each sample width, long enough to need more than one
  // block where it matters (8192 frames of 16-bit stereo, 10922 of 24-bit mono).
  seeds.push_back({"stereo16", aiffwriter::MakePcmFile(2, 9000, 16, 44100.0)});
  seeds.push_back({"mono24", aiffwriter::MakePcmFile(1, 11000, 24, 48000.0)});
  seeds.push_back({"mono8", aiffwriter::MakePcmFile(1, 300, 8, 8000.0)});
  seeds.push_back({"mono12", aiffwriter::MakePcmFile(1, 200, 12, 22050.0)});
  seeds.push_back({"stereo20", aiffwriter::MakePcmFile(2, 200, 20, 96000.0)});
  seeds.push_back({"stereo32", aiffwriter::MakePcmFile(2, 100, 32, 44100.0)});
  seeds.push_back({"aifc_none", aiffwriter::MakePcmFile(2, 300, 16, 44100.0, true)});
  seeds.push_back({"three16", aiffwriter::MakePcmFile(3, 500, 16, 44100.0)});
  seeds.push_back({"six8", aiffwriter::MakePcmFile(6, 300, 8, 44100.0)});
  seeds.push_back({"aifc_fl32", AiffBuilder("AIFC")
                                    .Chunk("FVER", {0xA2, 0x80, 0x51, 0x40})
                                    .CommC(2, 4, 32, 44100.0, "fl32", "32-bit floating point")
                                    .Ssnd(aiffwriter::EncodeFloat32Big(
                                        {0.5f, -0.25f, 2.0f, -infinity, infinity, 0.0f,
                                         std::numeric_limits<float>::quiet_NaN(), 1.0f}))
                                    .Build()});
  seeds.push_back(
      {"aifc_comm18", AiffBuilder("AIFC").Comm(1, 100, 16, 8000.0).Ssnd(Samples16(100)).Build()});
  // Chunk walks: an odd-sized chunk, a chunk of size 0, an SSND offset, a
  // second COMM, a COMM after the end the FORM size declares, a size that
  // would wrap the offset.
  seeds.push_back({"odd_chunks", AiffBuilder()
                                     .Chunk("ANNO", {'o', 'd', 'd', ' ', 's', 'i', 'z'})
                                     .Comm(1, 100, 16, 8000.0)
                                     .Chunk("MARK", {})
                                     .Ssnd(Samples16(100), 4)
                                     .Build()});
  seeds.push_back(
      {"two_comm",
       AiffBuilder().Comm(1, 100, 16, 8000.0).Comm(2, 7, 8, 11025.0).Ssnd(Samples16(100)).Build()});
  seeds.push_back(
      {"past_form_end",
       AiffBuilder().FormSize(4).Comm(1, 100, 16, 8000.0).Ssnd(Samples16(100)).Build()});
  seeds.push_back({"wrapping_size", AiffBuilder()
                                        .Chunk("JUNK", {0, 0}, 0xFFFFFFF0u)
                                        .Comm(1, 100, 16, 8000.0)
                                        .Ssnd(Samples16(100))
                                        .Build()});
  seeds.push_back({"comm_last", AiffBuilder().Ssnd(Samples16(4)).Comm(1, 4, 16, 8000.0).Build()});
  // Files the plug-in must refuse or read with care.
  seeds.push_back({"no_ssnd", AiffBuilder().Comm(1, 100, 16, 8000.0).Build()});
  // A file cut short: COMM and the SSND size promise 1000 frames, the file
  // holds 400.
  Bytes cut_sound(8, 0);
  const Bytes held = Samples16(400);
  cut_sound.insert(cut_sound.end(), held.begin(), held.end());
  seeds.push_back(
      {"truncated",
       AiffBuilder().Comm(1, 1000, 16, 8000.0).Chunk("SSND", cut_sound, 8 + 1000 * 2).Build()});
  // An SSND chunk 9 bytes shorter than COMM promises, then another chunk: the
  // frames end with the chunk.
  Bytes short_sound(8, 0);
  const Bytes samples = Samples16(100);
  short_sound.insert(short_sound.end(), samples.begin(), samples.end() - 9);
  seeds.push_back({"short_ssnd", AiffBuilder()
                                     .Comm(1, 100, 16, 8000.0)
                                     .Chunk("SSND", short_sound)
                                     .Chunk("TEST", {'T', 'E', 'S', 'T'})
                                     .Build()});
  seeds.push_back({"ulaw", AiffBuilder("AIFC")
                               .CommC(1, 100, 8, 8000.0, "ulaw", "CCITT G.711 u-law")
                               .Ssnd(Bytes(100, 0x7F))
                               .Build()});
  seeds.push_back({"bits40", AiffBuilder().Comm(1, 50, 40, 8000.0).Ssnd(Bytes(250, 0x5A)).Build()});
  seeds.push_back({"zero_rate", AiffBuilder()
                                    .Chunk("COMM", aiffwriter::CommonDataRawRate(1, 10, 16, {}))
                                    .Ssnd(Samples16(10))
                                    .Build()});
  seeds.push_back({"nan_rate", AiffBuilder().Comm(1, 10, 16, nan).Ssnd(Samples16(10)).Build()});
  seeds.push_back({"empty", AiffBuilder().Comm(2, 0, 16, 44100.0).Ssnd({}).Build()});
  // One frame larger than the 32768-byte block.
  seeds.push_back(
      {"wide_frame",
       AiffBuilder().Comm(8193, 1, 32, 8000.0).Ssnd(Bytes(std::size_t{8193} * 4, 0x11)).Build()});
  seeds.push_back({"not_aiff", AiffBuilder("WAVE").Comm(1, 10, 16, 8000.0).Build()});
  return seeds;
}

// A walk through a file: positioned imports across the first block boundary
// of 16-bit stereo, continuing, sequential imports with a reset, the end of the
// file, past the end, and a second get-info.
std::vector<uint8_t> WalkControl() {
  return ic::Encode(ic::kCloseBeforeDispose, false, 0,
                    {{ic::StepByte(ic::kImportAt), 0, 1000},
                     {ic::StepByte(ic::kImportAt), 8000, 1000},
                     {ic::StepByte(ic::kContinue), 0, 500},
                     {ic::StepByte(ic::kSequential), 0, 1000},
                     {ic::StepByte(ic::kSequential), 0, 1000},
                     {ic::StepByte(ic::kReset), 0, 0},
                     {ic::StepByte(ic::kSequential), 0, 100},
                     {ic::StepByte(ic::kImportAt, ic::kFromEnd), 10, 100},
                     {ic::StepByte(ic::kImportAt, ic::kPastEnd), 1, 10},
                     {ic::StepByte(ic::kGetInfo, ic::kAbsolute, true), 1, 0}});
}

// Closing and reopening around imports, mono streams, and the block held
// serving a closed file.
std::vector<uint8_t> LifecycleControl() {
  return ic::Encode(0, true, 0,
                    {{ic::StepByte(ic::kImportAt), 0, 70000},
                     {ic::StepByte(ic::kClose), 0, 0},
                     {ic::StepByte(ic::kImportAt), 10, 10},
                     {ic::StepByte(ic::kImportAt, ic::kScaled), 200, 10},
                     {ic::StepByte(ic::kReopen), 0, 0},
                     {ic::StepByte(ic::kContinue, ic::kAbsolute, true), 0, 3000},
                     {ic::StepByte(ic::kReopen, ic::kAbsolute, true), 0, 0},
                     {ic::StepByte(ic::kGetInfo, ic::kAbsolute, true), 2, 0},
                     {ic::StepByte(ic::kSequential), 0, 9000},
                     {ic::StepByte(ic::kImportAt, ic::kFromEnd), 0, 5}});
}

void Write(const std::filesystem::path& path, const Bytes& file,
           const std::vector<uint8_t>& control) {
  Bytes input = file;
  input.insert(input.end(), control.begin(), control.end());
  aiffwriter::WriteFile(path, input);
}

void WriteSeeds(const std::vector<Seed>& seeds, const std::filesystem::path& import_folder,
                const std::filesystem::path& trim_folder, bool all_trims) {
  std::filesystem::create_directories(import_folder);
  std::filesystem::create_directories(trim_folder);
  for (const Seed& seed : seeds) {
    Write(import_folder / (seed.name + "_walk"), seed.file, WalkControl());
    Write(import_folder / (seed.name + "_lifecycle"), seed.file, LifecycleControl());
    // A range inside the file, one past 65536 frames, and the source as its
    // own destination.
    Write(trim_folder / (seed.name + "_range"), seed.file, tc::Encode(0, 10, 1000));
    if (!all_trims) continue;
    Write(trim_folder / (seed.name + "_long"), seed.file, tc::Encode(tc::kRawRange, 0, 65537));
    Write(trim_folder / (seed.name + "_onto_source"), seed.file,
          tc::Encode(tc::kDestinationIsSource, 0, 1));
  }
}

std::vector<Seed> FilesIn(const std::filesystem::path& folder) {
  std::vector<Seed> seeds;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    seeds.push_back({entry.path().filename().string(), aiffwriter::ReadFile(entry.path())});
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool append = argc == 5 && std::string(argv[1]) == "--append";
  if (argc != 3 && !append) {
    std::fprintf(stderr,
                 "usage: %s IMPORT_FOLDER TRIM_FOLDER\n"
                 "       %s --append FILE_FOLDER IMPORT_FOLDER TRIM_FOLDER\n",
                 argv[0], argv[0]);
    return 2;
  }
  try {
    if (append) {
      WriteSeeds(FilesIn(argv[2]), argv[3], argv[4], false);
      return 0;
    }
    WriteSeeds(Seeds(), argv[1], argv[2], true);
    // A copy of two pieces: 65536 frames and one more.
    Write(std::filesystem::path(argv[2]) / "mono8_two_pieces",
          aiffwriter::MakePcmFile(1, 65537, 8, 8000.0), tc::Encode(tc::kRawRange, 0, 65537));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
