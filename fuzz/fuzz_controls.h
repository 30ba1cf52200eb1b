// The control bytes at the end of each target's inputs: what the target reads
// and what the seed generator writes. The layouts are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aiff_fuzz {

// fuzz_import: the file is opened and described, then a list of steps runs on
// it, then it is (closed and) disposed of.
//
//   0      flags: bit 0 closes the file before disposing of it
//   1      first get-info: bit 0 switches multiple sequences on
//   2      first get-info: stream index, a signed byte
//   3      number of steps (at most kImportMaxSteps are read)
//   4...   the steps, 6 bytes each:
//          0     kind (bits 0-2, ImportStep), position mode (bits 3-4,
//                PositionMode), bit 5: see ImportStep
//          1..2  position value, or the stream index in byte 1 for kGetInfo
//          3..5  frame count: with bit 23 set, the other bits modulo
//                kMaxFrames + 1, else modulo kMaxShortFrames + 1, so that most
//                requests are short and quick while some reach far
namespace import_control {

constexpr std::size_t kBytes = 64;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kStepBytes = 6;
constexpr std::size_t kMaxSteps = (kBytes - kHeaderBytes) / kStepBytes;
constexpr uint32_t kMaxFrames = 70000;
constexpr uint32_t kMaxShortFrames = 2048;
constexpr uint32_t kLongRequest = uint32_t{1} << 23;

// The frame count of a step's three count bytes, and the bytes for a count.
inline uint32_t FramesOf(uint32_t count_bytes) {
  if ((count_bytes & kLongRequest) != 0) return (count_bytes & ~kLongRequest) % (kMaxFrames + 1);
  return count_bytes % (kMaxShortFrames + 1);
}
inline uint32_t CountBytes(uint32_t frames) {
  return frames <= kMaxShortFrames ? frames : (frames | kLongRequest);
}

enum Flags : uint8_t { kCloseBeforeDispose = 1 };

enum StepKind : uint8_t {
  kImportAt = 0,     // selector 25 at a position
  kImportAtToo = 1,  // the same, so that positioned imports are the most common step
  kContinue = 2,     // selector 25 at a negative position: -1, or INT64_MIN with bit 5
  kSequential = 3,   // selector 30
  kReset = 4,        // selector 29
  kClose = 5,        // selector 8
  kReopen = 6,       // selector 39 with the file's context, with or without a close before
  kGetInfo = 7,      // selector 37 again; bit 5 switches multiple sequences on
};

// How a step's position value becomes a frame position, given the frame count
// F that get-info reported.
enum PositionMode : uint8_t {
  kAbsolute = 0,  // value
  kFromEnd = 1,   // F - value (negative when value > F)
  kPastEnd = 2,   // F + (value mod 4)
  kScaled = 3,    // value × 64, to reach far into long files
};

constexpr uint8_t kBit5 = 0x20;

struct Step {
  uint8_t kind;  // StepKind | PositionMode << 3 | optional kBit5
  uint16_t value;
  uint32_t frames;  // the frame count itself, not its encoding
};

inline uint8_t StepByte(StepKind kind, PositionMode mode = kAbsolute, bool bit5 = false) {
  return static_cast<uint8_t>(kind | (mode << 3) | (bit5 ? kBit5 : 0));
}

// The control bytes for a run: appended to a file, they make an input.
inline std::vector<uint8_t> Encode(uint8_t flags, bool multiple_sequences, int8_t stream_index,
                                   const std::vector<Step>& steps) {
  std::vector<uint8_t> out = {flags, static_cast<uint8_t>(multiple_sequences ? 1 : 0),
                              static_cast<uint8_t>(stream_index),
                              static_cast<uint8_t>(steps.size())};
  for (const Step& step : steps) {
    const uint32_t count = CountBytes(step.frames);
    out.push_back(step.kind);
    out.push_back(static_cast<uint8_t>(step.value));
    out.push_back(static_cast<uint8_t>(step.value >> 8));
    out.push_back(static_cast<uint8_t>(count));
    out.push_back(static_cast<uint8_t>(count >> 8));
    out.push_back(static_cast<uint8_t>(count >> 16));
  }
  out.resize(kBytes, 0);
  return out;
}

}  // namespace import_control

// fuzz_trim: one trimmed copy of the file.
//
//   0      flags: bit 0 takes start and count as they are; otherwise they are
//          brought into the source's frames (start mod (F + 1), count mod
//          (F - start + 1), F from the source's COMM chunk);
//          bit 1 names the source itself as the destination
//   1..4   start frame
//   5..8   frame count
namespace trim_control {

constexpr std::size_t kBytes = 9;

enum Flags : uint8_t { kRawRange = 1, kDestinationIsSource = 2 };

inline std::vector<uint8_t> Encode(uint8_t flags, uint32_t start, uint32_t count) {
  std::vector<uint8_t> out = {flags};
  for (uint32_t value : {start, count}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return out;
}

}  // namespace trim_control

}  // namespace aiff_fuzz
