// The trim (44) and get-info (37) read a file alike: the trim copies exactly
// the sources that get-info describes, cuts their frames at the width that
// imports read them with, agrees with imports on what the file holds when its
// SSND size was never filled in, and writes no copy that get-info would
// refuse. A copy of no frames is the heads alone, wherever it starts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/bytes.h"
#include "support/hosted_file.h"
#include "support/plugin.h"
#include "support/sparse_file.h"
#include "support/temp_dir.h"
#include "support/trim_copies.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;
using aiffwriter::AiffBuilder;
using aiffwriter::Bytes;

// Frames [position, position + count) of every channel as the plug-in imports
// them, as bits; empty when the file is not described or the import fails.
std::vector<uint32_t> ImportedBits(const fs::path& path, int64_t position, uint32_t count) {
  PluginSession session(path);
  if (!session.described()) return {};
  ChannelBuffers buffers(session.channels(), count);
  if (session.Import(position, count, buffers) != kNoError) return {};
  std::vector<uint32_t> bits;
  for (uint32_t c = 0; c < session.channels(); ++c) {
    for (uint32_t f = 0; f < count; ++f) bits.push_back(buffers.bits(c, f));
  }
  return bits;
}

// A copy that the trim wrote is one that get-info describes as the source,
// with `count` frames, and that imports as the source's frames from `start`.
void ExpectCopyReadsAsTheSource(const fs::path& source, const fs::path& copy, uint32_t start,
                                uint32_t count) {
  const Description original = Describe(source);
  const Description trimmed = Describe(copy);
  ASSERT_TRUE(Described(trimmed.result)) << "get-info refuses the copy: " << trimmed.result;
  EXPECT_EQ(trimmed.channels(), original.channels());
  EXPECT_EQ(trimmed.format(), original.format());
  EXPECT_EQ(trimmed.rate_bits(), original.rate_bits());
  EXPECT_EQ(trimmed.frames(), count);
  if (count == 0) return;
  const std::vector<uint32_t> expected = ImportedBits(source, start, count);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ImportedBits(copy, 0, count), expected);
}

// The AIFF COMM data of a 16-bit stereo file of `frames` frames at 44100 Hz,
// followed by `extra` bytes (the start of an AIFF-C compression type).
Bytes CommData(uint32_t frames, const Bytes& extra = {}, int16_t sample_size = 16) {
  return Join(aiffwriter::CommonData(2, frames, sample_size, 44100), extra);
}

// Which sources the trim copies, and the frame width it cuts them at, follow
// from the one reading of COMM that get-info makes: the trim copies a source
// when get-info describes it and its copy reads back alike; every copy reads
// as the source's frames. The cases are the decisions of that
// reading: each form type, each compression it accepts or refuses, the
// compression type of a COMM chunk of 19 to 21 bytes (which runs past the
// chunk), widths that sizes not a multiple of 8 and fl32's fixed 4 bytes give,
// and the counts and rate that leave nothing to describe.
TEST(TrimReadsLikeGetInfo, CopiesWhatGetInfoDescribesIfItReadsBackAlike) {
  // What get-info and the trim make of a source.
  enum Outcome { kCopied, kRefusedByBoth, kDescribedNotCopied };
  struct Case {
    const char* name;
    Bytes source;
    Outcome outcome;
  };
  const Bytes data = Ramp(100 * 8);
  const Bytes no_compression = {0, 0, 0, 0};
  const auto cases = std::to_array<Case>({
      {"AIFF 16-bit stereo", AiffBuilder().Comm(2, 100, 16, 44100).Ssnd(data).Build(), kCopied},
      {"AIFF 12-bit stereo: 2 bytes", AiffBuilder().Comm(2, 100, 12, 44100).Ssnd(data).Build(),
       kCopied},
      {"AIFF 20-bit stereo: 3 bytes", AiffBuilder().Comm(2, 100, 20, 44100).Ssnd(data).Build(),
       kCopied},
      {"AIFF 40-bit mono: 5 bytes, silence",
       AiffBuilder().Comm(1, 100, 40, 44100).Ssnd(data).Build(), kCopied},
      {"AIFF-C NONE", AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "NONE").Ssnd(data).Build(),
       kCopied},
      {"AIFF-C COMM of 18 bytes", AiffBuilder("AIFC").Comm(2, 100, 16, 44100).Ssnd(data).Build(),
       kCopied},
      {"AIFF-C fl32 whose sample size says 64: 4 bytes",
       AiffBuilder("AIFC").CommC(2, 100, 64, 44100, "fl32").Ssnd(data).Build(), kCopied},
      {"AIFF-C compression type 0 in a 22-byte COMM",
       AiffBuilder("AIFC").Chunk("COMM", CommData(100, no_compression)).Ssnd(data).Build(),
       kCopied},
      {"AIFF with a compression field of sowt, which AIFF does not have",
       AiffBuilder().Chunk("COMM", CommData(100, Text("sowt"))).Ssnd(data).Build(), kCopied},
      {"AIFF-C none in lower case",
       AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "none").Ssnd(data).Build(), kRefusedByBoth},
      {"AIFF-C sowt", AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "sowt").Ssnd(data).Build(),
       kRefusedByBoth},
      {"AIFF-C ima4", AiffBuilder("AIFC").CommC(2, 100, 16, 44100, "ima4").Ssnd(data).Build(),
       kRefusedByBoth},
      {"AIFF-C fl64", AiffBuilder("AIFC").CommC(2, 100, 64, 44100, "fl64").Ssnd(data).Build(),
       kRefusedByBoth},
      {"form type AIFX", AiffBuilder("AIFX").Comm(2, 100, 16, 44100).Ssnd(data).Build(),
       kRefusedByBoth},
      {"no channels", AiffBuilder().Comm(0, 100, 16, 44100).Ssnd(data).Build(), kRefusedByBoth},
      {"fl32 with sample size 0",
       AiffBuilder("AIFC").CommC(2, 100, 0, 44100, "fl32").Ssnd(data).Build(), kRefusedByBoth},
      {"rate 0", AiffBuilder().Comm(2, 100, 16, 0.0).Ssnd(data).Build(), kRefusedByBoth},
      // 19 to 21 bytes: the compression type is the chunk's last bytes and
      // whatever follows them in the source. In the copy other bytes follow
      // (the pad byte 0 and the SSND head), so only a type that reads back
      // alike may be copied.
      {"AIFF-C COMM of 21 bytes ending in zeros, then SSND: type 0 in both",
       AiffBuilder("AIFC").Chunk("COMM", CommData(100, {0, 0, 0})).Ssnd(data).Build(), kCopied},
      {"AIFF-C COMM of 20 bytes NO, then a chunk NEXT: NONE here, NOSS in a copy",
       AiffBuilder("AIFC")
           .Chunk("COMM", CommData(100, Text("NO")))
           .Chunk("NEXT", Ramp(6))
           .Ssnd(data)
           .Build(),
       kDescribedNotCopied},
      {"AIFF-C COMM of 19 bytes f, pad byte l, then a chunk 32ab: fl32 here, f\\0SS in a copy",
       AiffBuilder("AIFC")
           .Chunk("COMM", CommData(100, Text("f")), std::nullopt, false)
           .Raw(Text("l"))
           .Chunk("32ab", Ramp(4))
           .Ssnd(data)
           .Build(),
       kDescribedNotCopied},
      {"AIFF-C COMM of 20 bytes fl at the end of the file: fl\\0\\0, unsupported",
       AiffBuilder("AIFC").Ssnd(data).Chunk("COMM", CommData(100, Text("fl"))).Build(),
       kRefusedByBoth},
  });
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.source);
    const fs::path copy = TempPath("copy.aif");
    const int32_t described = Describe(source).result;
    const int32_t trimmed = Trim(source, copy, 1, 2);
    EXPECT_EQ(Described(described), test.outcome != kRefusedByBoth) << described;
    if (test.outcome != kCopied) {
      EXPECT_EQ(trimmed, kHeaderReadFailed);
      continue;
    }
    ASSERT_EQ(trimmed, kNoError);
    ExpectCopyReadsAsTheSource(source, copy, 1, 2);
  }
  // The 0-frame trim of a source whose copy would not read back alike is
  // refused as well: it would write the same COMM chunk.
  const fs::path source = WriteFixture("source.aif", AiffBuilder("AIFC")
                                                         .Chunk("COMM", CommData(100, Text("NO")))
                                                         .Chunk("NEXT", Ramp(6))
                                                         .Ssnd(data)
                                                         .Build());
  EXPECT_EQ(Trim(source, TempPath("copy.aif"), 0, 0), kHeaderReadFailed);
}

// An SSND size that cannot be right, because the writer never filled it in
// (below 8) or because it reaches past the end of the file, bounds nothing:
// imports deliver every frame that COMM promises and the file holds, and so
// does the trim. An SSND size that can be right still ends the frames: what
// follows the chunk is other chunks, not frames.
TEST(TrimReadsLikeGetInfo, UnfilledSoundSizeBoundsNothing) {
  constexpr uint32_t kFrames = 1000;
  constexpr uint32_t kFrameBytes = 4;
  const Bytes samples = Ramp(kFrames * kFrameBytes);
  // SSND chunks with offset and block size 0, the samples and the size field
  // that the case gives.
  const auto source_with = [&](uint32_t size_field, const Bytes& after = {}) {
    return Join(AiffBuilder()
                    .Comm(2, kFrames, 16, 44100)
                    .Chunk("SSND", Join(Bytes(8, 0), samples), size_field)
                    .Build(),
                after);
  };
  struct Case {
    const char* name;
    uint32_t size_field;
    uint32_t start;
    uint32_t count;
  };
  // The whole range, a range inside and one ending at the last frame; sizes
  // of 0 and 7 (never filled in: below the 8 bytes of the offset and block
  // size fields) and all bits set (streaming writers, past the end of the
  // file).
  const auto cases = std::to_array<Case>({
      {"size 0, all frames", 0, 0, kFrames},
      {"size 0, the last frame", 0, kFrames - 1, 1},
      {"size 7, frames 10 to 509", 7, 10, 500},
      {"size 2^32 - 1, all frames", 0xFFFFFFFF, 0, kFrames},
  });
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("unfilled.aif", source_with(test.size_field));
    ASSERT_EQ(Describe(source).frames(), kFrames);
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, test.start, test.count), kNoError);
    ExpectCopyReadsAsTheSource(source, copy, test.start, test.count);
  }

  // COMM promises more frames than the file holds: the trim, like an import,
  // gets no frame past the last byte (ResultWriteFailed after the whole
  // frames that arrived, never a byte that no read delivered). A size that
  // reaches past the end of the file cannot be right either: it was written
  // for frames that the file no longer holds.
  for (const uint32_t size_field : {0u, 8 + 998 * kFrameBytes}) {
    SCOPED_TRACE(size_field);
    Bytes bytes = source_with(size_field);
    bytes.resize(bytes.size() - 2 * kFrameBytes - 1);  // 997 frames and 3 bytes
    const fs::path source = WriteFixture("short.aif", bytes);
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, 990, 7), kNoError);
    ExpectCopyReadsAsTheSource(source, copy, 990, 7);
    for (const uint32_t count : {8u, 10u}) {
      SCOPED_TRACE(count);
      EXPECT_EQ(Trim(source, copy, 990, count), kWriteFailed);
      const Bytes written = aiffwriter::ReadFile(copy);
      const std::size_t heads = 12 + 26 + 16;
      ASSERT_EQ(written.size(), heads + 7 * kFrameBytes);
      EXPECT_EQ(Bytes(written.begin() + heads, written.end()),
                Bytes(samples.begin() + 990 * kFrameBytes, samples.begin() + 997 * kFrameBytes));
    }
    ChannelBuffers buffers(2, 8);
    PluginSession session(source);
    EXPECT_EQ(session.Import(990, 8, buffers), kNoFramesRead);
  }

  // A size that can be right: 500 frames, then another chunk.
  {
    const Bytes after = Join(Text("APPL"), Bytes{0, 0, 0, 4, 1, 2, 3, 4});
    const fs::path source = WriteFixture("sized.aif", source_with(8 + 500 * kFrameBytes, after));
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, 0, 500), kNoError);
    EXPECT_EQ(Trim(source, copy, 0, 501), kWriteFailed);
    EXPECT_EQ(fs::file_size(copy), 0u);
  }
}

// Past 4 GiB of frames no 32-bit SSND size can state the chunk's size:
// writers leave all bits set there, or the size wrapped to 32 bits, and either
// ends inside the file. Such a size bounds nothing, as a size of 0 does not:
// the trim copies the last frames byte for byte, as imports deliver them.
TEST(TrimReadsLikeGetInfo, SoundDataPastFourGiB) {
  constexpr uint32_t kFrames = 1'200'000'000;  // 16-bit stereo: 4.8 GB of frames
  constexpr uint32_t kTailFrames = 1000;
  constexpr uint64_t kDataBytes = uint64_t{kFrames} * 4;
  constexpr std::size_t kSoundSizeField = 12 + 26 + 4;
  const Bytes head = AiffBuilder().Comm(2, kFrames, 16, 44100).Chunk("SSND", Bytes(8, 0)).Build();
  const Bytes tail = Ramp(kTailFrames * 4, 7);
  const fs::path source = TempPath("large.aif");
  if (!WriteSparseFile(source, head, head.size() + kDataBytes, tail)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse files, and this test "
                    "needs a 4.8 GB one";
  }
  const Bytes expected_copy = AiffBuilder().Comm(2, kTailFrames, 16, 44100).Ssnd(tail).Build();
  struct Case {
    const char* name;
    uint32_t size_field;
  };
  const auto cases = std::to_array<Case>({
      {"size 0, never filled in", 0},
      {"all bits set", 0xFFFFFFFF},
      {"the true size wrapped to 32 bits", static_cast<uint32_t>(8 + kDataBytes)},
  });
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PatchFile(source, kSoundSizeField, BigEndian32(test.size_field));
    const fs::path copy = TempPath("copy.aif");
    ASSERT_EQ(Trim(source, copy, kFrames - kTailFrames, kTailFrames), kNoError);
    EXPECT_TRUE(SameBytes(aiffwriter::ReadFile(copy), expected_copy));
    ExpectCopyReadsAsTheSource(source, copy, kFrames - kTailFrames, kTailFrames);
  }
  fs::remove(source);
}

// A trim of no frames writes the FORM header, the COMM chunk with frame count
// 0 and an SSND head of size 8, wherever its start lies: no sample byte is
// read, so the source is not even sought to it, and a source of no frames
// needs no SSND chunk, as get-info describes it without one.
TEST(TrimReadsLikeGetInfo, NoFramesFromAnyStart) {
  // 24-bit, 3 channels: 9-byte frames, so that the last start lies about
  // 36 GiB past the end of the file.
  struct Source {
    const char* name;
    Bytes bytes;
  };
  const auto sources = std::to_array<Source>({
      {"100 frames", aiffwriter::MakePcmFile(3, 100, 24, 48000)},
      {"no frames and no SSND chunk", AiffBuilder().Comm(3, 0, 24, 48000).Build()},
  });
  const Bytes heads = AiffBuilder().Comm(3, 0, 24, 48000).Ssnd({}).Build();
  const std::array<uint32_t, 5> starts = {0, 50, 100, 101, 0xFFFFFFFF};
  for (const Source& test : sources) {
    SCOPED_TRACE(test.name);
    const fs::path source = WriteFixture("source.aif", test.bytes);
    ASSERT_TRUE(Described(Describe(source).result));
    foundation_control::Counters first{};
    for (const uint32_t start : starts) {
      SCOPED_TRACE(start);
      const fs::path copy = WriteFixture("copy.aif", Bytes(1000, 0xEE));
      foundation_control::ResetCallCounts();
      ASSERT_EQ(Trim(source, copy, start, 0), kNoError);
      const foundation_control::Counters calls = foundation_control::GetCounters();
      EXPECT_EQ(aiffwriter::ReadFile(copy), heads);
      ExpectCopyReadsAsTheSource(source, copy, start, 0);
      // Every start costs the same calls: those of the header.
      if (start == starts[0]) first = calls;
      EXPECT_EQ(calls.seeks, first.seeks);
      EXPECT_EQ(calls.reads, first.reads);
      EXPECT_EQ(calls.bytes_read, first.bytes_read);
    }
    EXPECT_EQ(aiffwriter::ReadFile(source), test.bytes);
  }
  // Frames without an SSND chunk are neither described nor copied, not even
  // in a copy of no frames.
  const fs::path source = WriteFixture("frames.aif", AiffBuilder().Comm(3, 100, 24, 48000).Build());
  EXPECT_EQ(Describe(source).result, kBadFile);
  EXPECT_EQ(Trim(source, TempPath("copy.aif"), 0, 0), kHeaderReadFailed);
}

}  // namespace
}  // namespace aiff_test
