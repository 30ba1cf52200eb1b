// Every file operation of a session and of a trim, failing in turn. A run
// without faults records how many creates, seeks, reads and writes the
// plug-in makes; then the same run is repeated once for each of those calls
// with that call failing, once for each read with that read coming up short
// or reporting more bytes than it was asked for, and once for each write with
// that write leaving only part of its bytes. Whatever fails, every selector
// answers with a result its table allows, nothing that the foundation handed
// out is left behind, no value reaches the host that no read delivered, a
// trim's source is never changed, and a trim whose write came up short never
// reports success.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/expected_samples.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

using foundation_control::FaultOp;

// Distinct from the foundation's own failures, so that a result that hands it
// on shows.
constexpr int32_t kArmedFailure = -77;

// Short-read limits: nothing, one byte, and half of each kind of read the
// plug-in makes (the 12-byte FORM header, the 16-byte SSND head, the 32-byte
// COMM read, a 32768-byte block), so that each read is cut inside its data.
constexpr std::array<uint32_t, 6> kShortReads = {0, 1, 6, 8, 16, 16384};
// Bytes a read reports beyond those asked for: one, which a frame size other
// than 1 would round away, and more than a whole block.
constexpr std::array<uint32_t, 2> kOverstatedReads = {1, 65536};
// Bytes a short write leaves: none, and one, which cuts every write inside
// its data.
constexpr std::array<uint32_t, 2> kShortWrites = {0, 1};

struct Calls {
  int64_t creates;
  int64_t seeks;
  int64_t reads;
  int64_t writes;
};

Calls CallsSinceReset() {
  const foundation_control::Counters c = foundation_control::GetCounters();
  return {c.creates, c.seeks, c.reads, c.writes};
}

// One fault to arm before a run, or none.
struct Fault {
  std::string name;
  std::function<void()> arm;
  bool short_write = false;
};

// The fault-free run first, then each call of each kind failing, then each
// read cut short at each limit.
std::vector<Fault> EveryFault(const Calls& calls) {
  std::vector<Fault> faults = {{"no fault", [] {}}};
  const std::array<std::pair<FaultOp, int64_t>, 4> kinds = {{{FaultOp::kCreate, calls.creates},
                                                             {FaultOp::kSeek, calls.seeks},
                                                             {FaultOp::kRead, calls.reads},
                                                             {FaultOp::kWrite, calls.writes}}};
  const std::array<const char*, 4> names = {"create", "seek", "read", "write"};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (int64_t n = 1; n <= kinds[k].second; ++n) {
      const FaultOp op = kinds[k].first;
      faults.push_back({std::string(names[k]) + " " + std::to_string(n) + " fails",
                        [op, n] { foundation_control::ArmFailure(op, n, kArmedFailure); }});
    }
  }
  for (int64_t n = 1; n <= calls.reads; ++n) {
    for (uint32_t limit : kShortReads) {
      faults.push_back({"read " + std::to_string(n) + " brings at most " + std::to_string(limit),
                        [n, limit] { foundation_control::ArmShortRead(n, limit); }});
    }
    for (uint32_t extra : kOverstatedReads) {
      faults.push_back(
          {"read " + std::to_string(n) + " reports " + std::to_string(extra) + " bytes too many",
           [n, extra] { foundation_control::ArmOverstatedRead(n, extra); }});
    }
  }
  for (int64_t n = 1; n <= calls.writes; ++n) {
    for (uint32_t limit : kShortWrites) {
      faults.push_back({"write " + std::to_string(n) + " leaves at most " + std::to_string(limit),
                        [n, limit] { foundation_control::ArmShortWrite(n, limit); }, true});
    }
  }
  return faults;
}

bool OneOf(int32_t result, std::initializer_list<int32_t> allowed) {
  for (int32_t value : allowed) {
    if (result == value) return true;
  }
  return false;
}

// --- A session: open, get-info, imports across blocks ---------------------

// 16-bit stereo: blocks of 8192 frames, so the file has three.
constexpr uint32_t kSessionFrames = 20000;

struct Request {
  bool sequential;
  int64_t position;  // selector 25 only
  uint32_t frames;
};

// Requests that cross block boundaries, one that reaches past the end, and a
// sequential one that goes back to the first blocks.
constexpr std::array<Request, 4> kRequests = {
    {{false, 0, 5000}, {false, 5000, 10000}, {false, 15000, 6000}, {true, 0, 9000}}};

// Every entry is the pattern, the file's sample for its frame, or, for a
// frame past the end, 0.0 when the request succeeded; after a success every
// entry is the file's sample or that silence.
::testing::AssertionResult OnlyDeliveredValues(const ChannelBuffers& buffers, int64_t start,
                                               int32_t result,
                                               const std::vector<uint32_t>& expected) {
  if (!buffers.guards_untouched()) return ::testing::AssertionFailure() << "written past the end";
  for (uint32_t c = 0; c < buffers.channels(); ++c) {
    for (uint32_t j = 0; j < buffers.frames(); ++j) {
      const int64_t frame = start + j;
      const uint32_t got = buffers.bits(c, j);
      const uint32_t want =
          frame < kSessionFrames ? expected[static_cast<std::size_t>(frame) * 2 + c] : 0u;
      if (got == want && (frame < kSessionFrames || result == 0)) continue;
      if (result != 0 && got == ChannelBuffers::kPatternBits) continue;
      return ::testing::AssertionFailure()
             << "entry " << j << " (frame " << frame << ") of channel " << c << " holds bits 0x"
             << std::hex << got << " after result " << std::dec << result;
    }
  }
  return ::testing::AssertionSuccess();
}

void RunSession(const std::filesystem::path& path, const std::vector<uint32_t>& expected) {
  PluginSession session(path);
  EXPECT_TRUE(OneOf(session.open_result(), {0, 2})) << "open: " << session.open_result();
  if (session.open_result() == 0) {
    EXPECT_TRUE(OneOf(session.info_result(), {0, 2, 30})) << "get-info: " << session.info_result();
  }
  for (const Request& request : kRequests) {
    SCOPED_TRACE(::testing::Message() << (request.sequential ? "selector 30" : "selector 25")
                                      << " for " << request.frames);
    ChannelBuffers buffers(2, request.frames);
    int64_t start = request.position;
    const int32_t result = request.sequential
                               ? session.ImportSequential(request.frames, buffers, &start)
                               : session.Import(request.position, request.frames, buffers);
    EXPECT_TRUE(result == 0 || result == 1 || result == 38 || result < 0) << "import: " << result;
    if (!session.described()) {
      EXPECT_EQ(result, 1) << "import of a file not described";
    }
    EXPECT_TRUE(OnlyDeliveredValues(buffers, start, result, expected));
  }
}

TEST(IoFault, EveryFailingCallOfASession) {
  const std::filesystem::path path = TempPath("stereo.aif");
  aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, kSessionFrames, 16, 44100.0));
  const std::vector<uint32_t> expected = PcmFileBits(2, kSessionFrames, 16);
  DisarmAtExit disarm;

  foundation_control::ResetCallCounts();
  RunSession(path, expected);
  const Calls calls = CallsSinceReset();
  // The header's walks and more than one block fill per request.
  ASSERT_EQ(calls.creates, 1);
  ASSERT_GT(calls.reads, 8);
  ASSERT_EQ(calls.writes, 0);

  for (const Fault& fault : EveryFault(calls)) {
    SCOPED_TRACE(fault.name);
    const Holdings before = CurrentHoldings();
    fault.arm();
    RunSession(path, expected);
    foundation_control::DisarmFaults();
    EXPECT_EQ(CurrentHoldings(), before) << "left behind";
  }
}

// --- A trim ----------------------------------------------------------------

struct TrimCase {
  const char* name;
  int16_t channels;
  int16_t bits;
  uint32_t frames;
  uint32_t start;
  uint32_t count;
};

// Copies of more than 65536 frames, so that the copy takes two reads and two
// writes; the 8-bit mono one has an odd length and so a pad byte.
constexpr std::array<TrimCase, 2> kTrims = {
    {{"16-bit stereo", 2, 16, 70000, 100, 66000}, {"8-bit mono", 1, 8, 70000, 3, 65537}}};

struct TrimFiles {
  std::filesystem::path source;
  std::filesystem::path destination;
  aiffwriter::Bytes source_bytes;
  aiffwriter::Bytes planned;  // the copy the trim must make
  std::size_t heads_length;   // FORM header, COMM chunk, SSND head
  uint32_t frame_bytes;
};

TrimFiles MakeTrimFiles(const TrimCase& trim) {
  TrimFiles files;
  files.source = TempPath("source.aif");
  files.destination = TempPath("copy.aif");
  files.source_bytes = aiffwriter::MakePcmFile(trim.channels, trim.frames, trim.bits, 44100.0);
  aiffwriter::WriteFile(files.source, files.source_bytes);
  files.frame_bytes = static_cast<uint32_t>(trim.channels * ((trim.bits + 7) / 8));
  // An AIFF file of MakePcmFile: FORM header, 18-byte COMM, SSND head.
  const std::size_t data = 12 + 26 + 16 + std::size_t{trim.start} * files.frame_bytes;
  const aiffwriter::Bytes frames(
      files.source_bytes.begin() + static_cast<std::ptrdiff_t>(data),
      files.source_bytes.begin() +
          static_cast<std::ptrdiff_t>(data + std::size_t{trim.count} * files.frame_bytes));
  files.planned = aiffwriter::AiffBuilder("AIFF")
                      .Comm(trim.channels, trim.count, trim.bits, 44100.0)
                      .Ssnd(frames)
                      .Build();
  files.heads_length = 12 + 26 + 16;
  return files;
}

int32_t Trim(const TrimFiles& files, const TrimCase& trim) {
  return TrimFile(Plugin::Shared(), files.source, files.destination, trim.start, trim.count);
}

// A failed copy holds a beginning of the planned copy: the heads, whole
// frames, and a pad byte after an odd number of data bytes; bytes 4..7 hold
// the source's FORM size or the planned one.
::testing::AssertionResult BeginningOfPlannedCopy(const aiffwriter::Bytes& written,
                                                  const TrimFiles& files) {
  if (written.size() > files.planned.size()) {
    return ::testing::AssertionFailure() << written.size() << " bytes, more than planned";
  }
  const auto matches = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (written[i] == files.planned[i]) continue;
      if (i >= 4 && i < 8 && written[i] == files.source_bytes[i]) continue;
      return false;
    }
    return true;
  };
  if (written.size() <= files.heads_length) {
    if (matches(written.size())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the heads differ from the planned copy";
  }
  const std::size_t data = written.size() - files.heads_length;
  // Whole frames; odd data without its pad byte when the pad's write failed.
  const bool whole = data % files.frame_bytes == 0 && matches(written.size());
  const bool padded = (data - 1) % files.frame_bytes == 0 && (data - 1) % 2 != 0 &&
                      written.back() == 0 && matches(written.size() - 1);
  if (whole || padded) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << data << " data bytes: not whole frames of the planned copy";
}

// Whether `written` is the planned copy's first bytes, bytes 4..7 holding the
// source's FORM size or the planned one: what a write that stopped partway
// leaves, whole frames or not.
::testing::AssertionResult PrefixOfPlannedCopy(const aiffwriter::Bytes& written,
                                               const TrimFiles& files) {
  if (written.size() > files.planned.size()) {
    return ::testing::AssertionFailure() << written.size() << " bytes, more than planned";
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == files.planned[i]) continue;
    if (i >= 4 && i < 8 && written[i] == files.source_bytes[i]) continue;
    return ::testing::AssertionFailure() << "byte " << i << " differs from the planned copy";
  }
  return ::testing::AssertionSuccess();
}

// One trim onto a destination that holds an older file, and what it leaves.
void RunTrim(const TrimFiles& files, const TrimCase& trim, bool short_write = false) {
  const aiffwriter::Bytes old_copy(300, 0xEE);
  aiffwriter::WriteFile(files.destination, old_copy);
  const int32_t result = Trim(files, trim);
  EXPECT_TRUE(OneOf(result, {0, 4, 22, 29, 31})) << "trim: " << result;
  EXPECT_EQ(aiffwriter::ReadFile(files.source), files.source_bytes) << "the source changed";
  if (short_write && result != 0) {
    // A write that came up short fails the trim, and may have left part of a
    // frame. (One that asked for no more than its limit was whole, and the
    // copy must then be exactly the planned one, below.)
    EXPECT_EQ(result, 22);
    EXPECT_TRUE(PrefixOfPlannedCopy(aiffwriter::ReadFile(files.destination), files));
    return;
  }

  if (!std::filesystem::exists(files.destination)) {
    // Only the create of the destination, after its deletion, fails so.
    EXPECT_EQ(result, 22);
    return;
  }
  const aiffwriter::Bytes written = aiffwriter::ReadFile(files.destination);
  if (result == 31) {
    EXPECT_EQ(written, old_copy) << "the destination changed although the source did not open";
    return;
  }
  if (result != 0) {
    EXPECT_TRUE(BeginningOfPlannedCopy(written, files));
    return;
  }
  EXPECT_EQ(written.size(), files.planned.size());
  EXPECT_TRUE(written == files.planned) << "the copy differs from the planned copy";
}

TEST(IoFault, EveryFailingCallOfATrim) {
  for (const TrimCase& trim : kTrims) {
    SCOPED_TRACE(trim.name);
    const TrimFiles files = MakeTrimFiles(trim);
    DisarmAtExit disarm;

    foundation_control::ResetCallCounts();
    RunTrim(files, trim);
    const Calls calls = CallsSinceReset();
    // The source and the destination; two pieces each way.
    ASSERT_EQ(calls.creates, 2);
    ASSERT_GT(calls.reads, 4);
    ASSERT_GT(calls.writes, 5);

    for (const Fault& fault : EveryFault(calls)) {
      SCOPED_TRACE(fault.name);
      const Holdings before = CurrentHoldings();
      fault.arm();
      RunTrim(files, trim, fault.short_write);
      foundation_control::DisarmFaults();
      EXPECT_EQ(CurrentHoldings(), before) << "left behind";
    }
  }
}

}  // namespace
}  // namespace aiff_test
