// The host's side of the plug-in's ABI: the one export's signature, the
// selector numbers a host sends and the result codes it gets back, with their
// names. Written from the ABI's tables, apart from the plug-in's sources, so
// that the two sides check each other.
#pragma once

#include <cstdint>
#include <string>

namespace hostside {

// int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
//                      intptr_t param2)
using EntryFunction = int32_t (*)(int32_t, void*, intptr_t, intptr_t);

// Selector numbers.
enum : uint32_t {
  kSelectorStartup = 0,
  kSelectorCloseFile = 8,
  kSelectorDisposeFile = 9,
  kSelectorDescribeFileType = 14,
  kSelectorImportAudio = 25,
  kSelectorQuery28 = 28,
  kSelectorResetAudioPosition = 29,
  kSelectorImportAudioSequential = 30,
  kSelectorQuery36 = 36,
  kSelectorGetInfo = 37,
  kSelectorOpenFile = 39,
  kSelectorQueryTrim = 43,
  kSelectorTrimFile = 44,
};

// Result codes. Negative values are the foundation's file-layer failures,
// handed on.
enum : int32_t {
  kResultNoError = 0,
  kResultInvalidRequest = 1,
  kResultBadFile = 2,
  kResultUnsupportedSelector = 3,
  kResultOutOfMemory = 4,
  kResultMoreStreams = 18,  // a mono stream; streams with higher indexes remain
  kResultLastStream = 19,   // a mono stream, the last one
  kResultCannotTrim = 20,
  kResultWriteFailed = 22,
  kResultHeaderReadFailed = 29,
  kResultUnsupportedCompression = 30,
  kResultSourceOpenFailed = 31,
  kResultNoFramesRead = 38,
  kResultQuery28 = 100,  // the answer to selector 28
  kResultQuery36 = 101,  // the answer to selector 36
  kResultNoMoreFileTypes = 301,
  kResultStartup = 400,  // the answer to selector 0
};

// Sample format codes, as get-info reports them in the file-info record.
enum : uint32_t {
  kFormatSignedInt8 = 1,
  kFormatUnsignedInt8 = 2,
  kFormatInt16Little = 3,
  kFormatInt24Little = 4,
  kFormatInt32Little = 5,
  kFormatFloat32Little = 6,
  kFormatFloat64Little = 7,
  kFormatInt16Big = 8,
  kFormatInt24Big = 9,
  kFormatInt32Big = 10,
  kFormatFloat32Big = 11,
  kFormatOpaque = 12,
  kFormatUnsupported = 14,  // no code fits the file's samples
};

// What a host knows of each sample-format code: its name, for integer
// samples the bits of the container that full scale refers to (0 for float
// samples and for codes without samples), and the bytes one sample takes in
// the file (0 for codes without a width of their own). FormatName,
// FormatBytesPerSample and the tools' full-scale levels read this one table.
struct FormatInfo {
  uint32_t code;
  const char* name;
  uint32_t integer_bits;
  uint32_t bytes;
};

inline constexpr FormatInfo kFormats[] = {
    {kFormatSignedInt8, "FormatSignedInt8", 8, 1},
    {kFormatUnsignedInt8, "FormatUnsignedInt8", 8, 1},
    {kFormatInt16Little, "FormatInt16Little", 16, 2},
    {kFormatInt24Little, "FormatInt24Little", 24, 3},
    {kFormatInt32Little, "FormatInt32Little", 32, 4},
    {kFormatFloat32Little, "FormatFloat32Little", 0, 4},
    {kFormatFloat64Little, "FormatFloat64Little", 0, 8},
    {kFormatInt16Big, "FormatInt16Big", 16, 2},
    {kFormatInt24Big, "FormatInt24Big", 24, 3},
    {kFormatInt32Big, "FormatInt32Big", 32, 4},
    {kFormatFloat32Big, "FormatFloat32Big", 0, 4},
    {kFormatOpaque, "FormatOpaque", 0, 0},
    {kFormatUnsupported, "FormatUnsupported", 0, 0},
};

// The row of a code, or null for a code without one.
constexpr const FormatInfo* FindFormat(uint32_t format) {
  for (const FormatInfo& info : kFormats) {
    if (info.code == format) return &info;
  }
  return nullptr;
}

// "FormatInt16Big" for 8; "unknown" for a code without a name.
const char* FormatName(uint32_t format);

// The bytes one sample of a format code takes in the file: 1 to 4, 8 for
// doubles; 0 for codes without a width of their own (opaque, unsupported).
uint32_t FormatBytesPerSample(uint32_t format);

// The plug-in reads raw frames in blocks of this many bytes: a file whose
// one frame is larger cannot be imported (every import answers
// ResultNoFramesRead), although get-info describes it.
constexpr uint32_t kRawBlockBytes = 32768;

// Whether a get-info result describes the file: 0, or 18 and 19 for one
// mono stream of several.
constexpr bool Described(int32_t get_info_result) {
  return get_info_result == kResultNoError || get_info_result == kResultMoreStreams ||
         get_info_result == kResultLastStream;
}

// The name of a result code, e.g. "ResultBadFile (2)"; codes without a name
// are described ("startup answer (400)", "file-layer failure (-1)").
std::string ResultName(int32_t result);

// Four-character codes: the first character in the most significant byte.
constexpr uint32_t FourCc(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// "AIFF" for a printable code, else its hex digits.
std::string FourCcText(uint32_t code);

}  // namespace hostside
