// Every heap allocation of every selector, failing in turn: each operator new
// (through this executable's replacement, support/heap_faults.h) and each of
// the foundation's own allocations (through its control surface). For each step of a file's life
// a run without a failure counts the allocations that the step's call makes;
// then the run is repeated once for each of them with that one failing, and
// once more, when nothing may fail any longer. At every failure the call
// answers a result its table allows (ResultOutOfMemory, or the result of the
// foundation call that reported the failure), no exception reaches the host
// (xImportEntry is noexcept: one would end the process), the host's records
// and buffers hold only what that result allows, a trim's source stays as it
// was, and the next calls work normally; after every run the foundation holds
// no more than before and every heap block taken inside a call has been
// returned.
//
// Which plug-in the sweep calls: the loaded library where this executable's
// operator new serves it (ELF), else the plug-in's objects linked into this
// executable, which make the same xImportEntry: a Windows DLL carries a heap
// of its own, which no test can make fail. On ELF the same operator new
// serves the foundation's library too, so its blocks fail there as well, as
// they would when the process runs out of memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/expected_samples.h"
#include "support/heap_faults.h"
#include "support/holdings.h"
#include "support/plugin.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/trim_copies.h"

// The plug-in's entry point, from its objects linked into this executable.
extern "C" int32_t xImportEntry(int32_t selector, void* std_parms, intptr_t param1,
                                intptr_t param2) noexcept;

namespace aiff_test {
namespace {

// --- The swept entry point ---------------------------------------------------

// Which allocations fail.
enum class Heap { kOperatorNew, kFoundation };

const char* HeapName(Heap heap) {
  return heap == Heap::kOperatorNew ? "operator new" : "the foundation's own allocations";
}

// The failure planned for one call: its nth allocation on that heap; an nth
// of 0 fails nothing, and the call's allocations are only counted.
struct Fault {
  Heap heap = Heap::kOperatorNew;
  int64_t nth = 0;
};

// What the last call that a fault was planned for did.
struct ArmedCall {
  int64_t operator_new_calls = 0;
  int64_t foundation_allocations = 0;  // the foundation's own
  bool fired = false;
  std::size_t failed_size = 0;  // of the operator new that failed
  // The foundation's file calls in it.
  int64_t creates = 0;
  int64_t closes = 0;
  int64_t writes = 0;
};

std::optional<Fault> planned_fault;
ArmedCall armed_call;

// The fault for the next call through the swept entry point.
void PlanFault(const Fault& fault) { planned_fault = fault; }

bool ArmedCallFailed() { return armed_call.fired; }

const hostside::Plugin& Target() {
  static const hostside::Plugin linked(&xImportEntry);
  if (heap::ReachesLoadedPlugin()) return Plugin::Shared();
  return linked;
}

// Every call of the sweep: the allocations inside it are watched, and the
// fault planned for it is armed right before the plug-in's entry and
// disarmed right after.
int32_t SweptEntry(int32_t selector, void* std_parms, intptr_t param1, intptr_t param2) {
  const hostside::Plugin& target = Target();
  const std::optional<Fault> fault = std::exchange(planned_fault, std::nullopt);
  if (fault && fault->heap == Heap::kFoundation) {
    foundation_control::ArmAllocationFailure(fault->nth);
  }
  const foundation_control::Counters calls_before = foundation_control::GetCounters();
  int32_t result = 0;
  {
    heap::Watch watch;
    const int64_t plugin_before = heap::WatchedAllocations();
    if (fault && fault->heap == Heap::kOperatorNew) heap::ArmFailure(fault->nth);
    result = target.Call(static_cast<uint32_t>(selector), std_parms, param1, param2);
    if (fault) {
      armed_call.operator_new_calls = heap::WatchedAllocations() - plugin_before;
      armed_call.fired = fault->nth > 0 && (fault->heap == Heap::kOperatorNew
                                                ? heap::Fired()
                                                : foundation_control::PendingFaults() == 0);
      armed_call.failed_size = heap::FailedSize();
    }
    heap::ArmFailure(0);
  }
  if (fault) {
    const foundation_control::Counters calls = foundation_control::GetCounters();
    armed_call.foundation_allocations = calls.allocations - calls_before.allocations;
    armed_call.creates = calls.creates - calls_before.creates;
    armed_call.closes = calls.closes - calls_before.closes;
    armed_call.writes = calls.writes - calls_before.writes;
  }
  foundation_control::DisarmFaults();
  return result;
}

const hostside::Plugin& Swept() {
  static const hostside::Plugin plugin(&SweptEntry);
  return plugin;
}

// --- The sweep ---------------------------------------------------------------

using Step = std::function<void(const Fault&)>;

void RunChecked(const Step& step, const Fault& fault) {
  const Holdings holdings = CurrentHoldings();
  const int64_t live = heap::LiveWatchedBlocks();
  step(fault);
  EXPECT_EQ(CurrentHoldings(), holdings) << "the foundation holds more than before";
  EXPECT_EQ(heap::LiveWatchedBlocks(), live) << "heap blocks taken and not returned";
  ASSERT_FALSE(heap::TrackingOverflowed());
}

// How many allocations each heap saw in the swept call of a step.
struct StepAllocations {
  int64_t operator_new_calls = -1;
  int64_t foundation = -1;
};

// Runs `step` once to let the foundation and the runtimes make what they keep
// for the whole process, then for each heap once to count the allocations of
// the call the step sweeps, once with each of them failing, and once with
// the one after the last armed, which must not fire.
StepAllocations SweepAllocations(const Step& step) {
  const bool failed_before = ::testing::Test::HasFailure();
  step(Fault{});
  StepAllocations counted;
  for (const Heap heap : {Heap::kOperatorNew, Heap::kFoundation}) {
    SCOPED_TRACE(HeapName(heap));
    RunChecked(step, {heap, 0});
    const int64_t count = heap == Heap::kOperatorNew ? armed_call.operator_new_calls
                                                     : armed_call.foundation_allocations;
    (heap == Heap::kOperatorNew ? counted.operator_new_calls : counted.foundation) = count;
    for (int64_t nth = 1; nth <= count + 1; ++nth) {
      SCOPED_TRACE(::testing::Message() << "allocation " << nth << " of " << count << " fails");
      RunChecked(step, {heap, nth});
      EXPECT_EQ(armed_call.fired, nth <= count);
      // One failing allocation is enough to show; its neighbours would
      // most likely repeat it.
      if (!failed_before && ::testing::Test::HasFailure()) return counted;
    }
  }
  return counted;
}

// --- The host's side ---------------------------------------------------------

// A 16-bit stereo file of three blocks, and a 24-bit 6-channel one for the
// mono streams of the multiple-sequences feature.
struct Fixture {
  std::filesystem::path path;
  uint32_t channels;
  uint32_t frames;
  std::vector<uint32_t> samples;  // interleaved float bits
};

Fixture MakeFixture(const std::string& name, int16_t channels, uint32_t frames, int16_t bits) {
  Fixture fixture{TempPath(name), static_cast<uint32_t>(channels), frames,
                  PcmFileBits(static_cast<uint32_t>(channels), frames, bits)};
  aiffwriter::WriteFile(fixture.path, aiffwriter::MakePcmFile(channels, frames, bits, 44100.0));
  return fixture;
}

Fixture Stereo() { return MakeFixture("stereo.aif", 2, 20000, 16); }
Fixture SixChannels() { return MakeFixture("six.aif", 6, 12000, 24); }

// One file as a host holds it, every call through the swept entry point, with
// the handle and open records filled with a pattern so that every byte the
// plug-in writes shows. Disposed of at the end if the plug-in left a context.
class SweptFile {
 public:
  explicit SweptFile(const Fixture& fixture)
      : fixture_(fixture),
        path_(fixture.path.u16string()),
        handle_(MakeFileHandleRecord(file_handle_record::kNoFile, Fill::kPattern)),
        open_(MakeFileOpenRecord(path_.c_str(), nullptr, Fill::kPattern)) {}
  ~SweptFile() {
    if (!disposed_ && context() != nullptr) Dispose();
  }
  SweptFile(const SweptFile&) = delete;
  SweptFile& operator=(const SweptFile&) = delete;

  const Fixture& fixture() const { return fixture_; }
  const RecordBuffer& handle_record() const { return handle_; }
  const RecordBuffer& open_record() const { return open_; }
  void* context() const { return open_.GetPointer(file_open_record::kPrivateData); }
  int64_t handle() const { return handle_.Get<int64_t>(file_handle_record::kFileHandle); }

  int32_t Open() { return Swept().Call(kSelectorOpenFile, handle_.param(), open_.param()); }
  int32_t GetInfo(RecordBuffer& info) { return Swept().Call(kSelectorGetInfo, 0, info.param()); }
  int32_t GetInfo(int32_t stream) {
    RecordBuffer info = MakeFileInfoRecord(context(), stream, Fill::kPattern);
    return GetInfo(info);
  }
  int32_t Import(uint32_t selector, int64_t position, const ChannelBuffers& buffers,
                 int64_t* position_field = nullptr) const {
    return ImportRequest(Swept(), selector, context(), position, buffers.frames(),
                         buffers.pointers(), position_field);
  }
  int32_t Close() { return Swept().Call(kSelectorCloseFile, handle_.param(), Param(context())); }
  int32_t Dispose() {
    disposed_ = true;
    return Swept().Call(kSelectorDisposeFile, handle_.param(), Param(context()));
  }

  // Whether `buffers` hold the file's frames from `start` on (+0.0 past the
  // end), the channels from `first_channel` on.
  ::testing::AssertionResult Delivered(const ChannelBuffers& buffers, int64_t start,
                                       uint32_t first_channel = 0) const {
    return DeliveredFrames(buffers, 0, start, buffers.frames(), fixture_.samples, fixture_.channels,
                           first_channel);
  }

 private:
  const Fixture& fixture_;
  std::u16string path_;
  RecordBuffer handle_;
  RecordBuffer open_;
  bool disposed_ = false;
};

bool OneOf(int32_t result, std::initializer_list<int32_t> allowed) {
  for (int32_t value : allowed) {
    if (result == value) return true;
  }
  return false;
}

// --- Open ----------------------------------------------------------------------

// What the context held when the host opened the file.
enum class OpenedBefore { kNothing, kClosed, kStillOpen };

struct OpenCase {
  const char* name;
  OpenedBefore before;
  int64_t least_allocations;  // of operator new
};

// A first open (a new context, the host file and its file object), an open
// after close, which keeps the context's handler and saved position, and an
// open while the file is still open, whose file object from before must
// still serve when the open runs out of memory.
constexpr std::array<OpenCase, 3> kOpenCases = {{
    {"first open", OpenedBefore::kNothing, 3},
    {"open after close", OpenedBefore::kClosed, 2},
    {"open while open", OpenedBefore::kStillOpen, 2},
}};

TEST(AllocationFailure, Open) {
  const Fixture stereo = Stereo();
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    const bool reopen = c.before != OpenedBefore::kNothing;
    const StepAllocations counted = SweepAllocations([&](const Fault& fault) {
      SweptFile file(stereo);
      void* context_before = nullptr;
      if (reopen) {
        ASSERT_EQ(file.Open(), kNoError);
        ASSERT_EQ(file.GetInfo(0), kNoError);
        ChannelBuffers first(2, 1000);
        ASSERT_EQ(file.Import(kSelectorImportAudioSequential, 0, first), kNoError);
        if (c.before == OpenedBefore::kClosed) {
          ASSERT_EQ(file.Close(), kNoError);
        }
        context_before = file.context();
      }
      const RecordBuffer handle_before = file.handle_record();
      const RecordBuffer open_before = file.open_record();

      PlanFault(fault);
      const int32_t result = file.Open();
      if (!ArmedCallFailed()) {
        EXPECT_EQ(result, kNoError);
      } else {
        // ResultBadFile when the foundation's Create could not open the file
        // for want of memory, as for any failed Create.
        EXPECT_TRUE(OneOf(result, {kOutOfMemory, kBadFile})) << result;
      }
      if (result == kOutOfMemory) {
        // Nothing happened: no context for a first open, the old one as it
        // was for a reopen, and the handle as the host left it.
        EXPECT_TRUE(ChangedRanges(handle_before, file.handle_record()).empty());
        EXPECT_TRUE(ChangedRanges(open_before, file.open_record()).empty());
        if (c.before == OpenedBefore::kStillOpen) {
          // The file object from before still reads: frames that the block
          // held does not have.
          ChannelBuffers later(2, 1000);
          ASSERT_EQ(file.Import(kSelectorImportAudio, 15000, later), kNoError);
          EXPECT_TRUE(file.Delivered(later, 15000));
        }
      } else {
        EXPECT_EQ(file.handle(), 1);
        EXPECT_TRUE(OnlyChangedWithin(
            handle_before, file.handle_record(),
            {{file_handle_record::kFileHandle, file_handle_record::kFileHandle + 8}}));
        EXPECT_TRUE(OnlyChangedWithin(
            open_before, file.open_record(),
            {{file_open_record::kPrivateData, file_open_record::kPrivateData + 8}}));
        EXPECT_NE(file.context(), nullptr);
        if (reopen) {
          EXPECT_EQ(file.context(), context_before);
        }
      }

      // Opened again, the file reads as ever; after a reopen the handler and
      // the saved position from before still serve.
      ASSERT_EQ(file.Open(), kNoError);
      ChannelBuffers buffers(2, 3000);
      if (reopen) {
        ASSERT_EQ(file.Import(kSelectorImportAudioSequential, 0, buffers), kNoError);
        EXPECT_TRUE(file.Delivered(buffers, 1000));
      } else {
        ASSERT_EQ(file.GetInfo(0), kNoError);
        ASSERT_EQ(file.Import(kSelectorImportAudio, 0, buffers), kNoError);
        EXPECT_TRUE(file.Delivered(buffers, 0));
      }
    });
    EXPECT_GE(counted.operator_new_calls, c.least_allocations);
  }
}

// --- Get-info ------------------------------------------------------------------

// The bytes a get-info that runs out of memory may write: the marker at the
// start, and once the handler exists (its allocation is the call's first)
// the zero field. Nothing else: the rate and the format code are written
// only by a decoding that returned, and the version, the channel count and
// the frame count only after one that succeeded.
const std::vector<ByteRange> kBytesBeforeTheHandler = {
    {file_info_record::kField736, file_info_record::kField736 + 1}};
const std::vector<ByteRange> kBytesOnceTheHandlerExists = {
    {file_info_record::kField736, file_info_record::kField736 + 1},
    {file_info_record::kField194, file_info_record::kField194 + 4}};

struct InfoCase {
  const char* name;
  bool six_channels;  // with the multiple-sequences feature on: mono streams
  int32_t stream;
  int32_t result;
  bool described_before;  // a second get-info, which replaces a handler
};

// A first and a second description of a stereo file, and a mono stream of a
// six-channel one, so that selecting the stream's channel is reached too.
constexpr std::array<InfoCase, 3> kInfoCases = {{
    {"16-bit stereo", false, 0, kResultNoError, false},
    {"16-bit stereo, described again", false, 0, kResultNoError, true},
    {"stream 4 of 6 channels", true, 4, kResultMoreStreams, true},
}};

TEST(AllocationFailure, GetInfo) {
  const Fixture stereo = Stereo();
  const Fixture six = SixChannels();
  for (const InfoCase& c : kInfoCases) {
    SCOPED_TRACE(c.name);
    const Fixture& fixture = c.six_channels ? six : stereo;
    const uint32_t channels = c.six_channels ? 1 : 2;
    const uint32_t first_channel = c.six_channels ? static_cast<uint32_t>(c.stream) : 0;
    const MultipleSequences multiple_sequences(c.six_channels);
    const StepAllocations counted = SweepAllocations([&](const Fault& fault) {
      SweptFile file(fixture);
      ASSERT_EQ(file.Open(), kNoError);
      if (c.described_before) {
        ASSERT_EQ(file.GetInfo(c.stream), c.result);
        ChannelBuffers first(channels, 1000);
        ASSERT_EQ(file.Import(kSelectorImportAudio, 0, first), kNoError);
      }
      RecordBuffer info = MakeFileInfoRecord(file.context(), c.stream, Fill::kPattern);
      const RecordBuffer before = info;

      PlanFault(fault);
      const int32_t result = file.GetInfo(info);
      ChannelBuffers buffers(channels, 3000);
      if (!ArmedCallFailed()) {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(info.Get<uint32_t>(file_info_record::kChannels), channels);
        EXPECT_EQ(info.Get<int64_t>(file_info_record::kFrameCount), fixture.frames);
      } else {
        EXPECT_EQ(result, kOutOfMemory);
        EXPECT_EQ(info.byte(file_info_record::kField736), 1);
        const bool handler_failed = fault.heap == Heap::kOperatorNew && fault.nth == 1;
        EXPECT_TRUE(OnlyChangedWithin(
            before, info, handler_failed ? kBytesBeforeTheHandler : kBytesOnceTheHandlerExists));
        if (!handler_failed) {
          EXPECT_EQ(info.Get<uint32_t>(file_info_record::kField194), 0u);
        }
        // An import is refused, or served by the handler from before.
        const int32_t imported = file.Import(kSelectorImportAudio, 0, buffers);
        if (imported != kInvalidRequest) {
          EXPECT_EQ(imported, kNoError);
          EXPECT_TRUE(file.Delivered(buffers, 0, first_channel));
        }
        EXPECT_EQ(file.GetInfo(c.stream), c.result) << "asked again";
      }
      ASSERT_EQ(file.Import(kSelectorImportAudio, 2000, buffers), kNoError);
      EXPECT_TRUE(file.Delivered(buffers, 2000, first_channel));
    });
    // The handler, its channel map and its raw block.
    EXPECT_GE(counted.operator_new_calls, 3);
  }
}

// --- Imports -------------------------------------------------------------------

struct ImportCase {
  const char* name;
  bool mono_stream;  // stream 2 of the six-channel file, else the stereo file
  uint32_t selector;
  int64_t position;         // the record's position
  uint32_t frames;          // wanted
  bool after_first_import;  // of frames [0, 5000) by selector 25
  int64_t start;            // the first frame delivered
};

// Each kind of request: the first fill of a file, a jump away from the block
// held that runs past the end, a continuation, a sequential request and a
// reset, whole files and a mono stream.
constexpr std::array<ImportCase, 7> kImportCases = {{
    {"25 from the first frame", false, kSelectorImportAudio, 0, 5000, false, 0},
    {"25 past the block held, to the end", false, kSelectorImportAudio, 15000, 6000, true, 15000},
    {"25 continuing", false, kSelectorImportAudio, -1, 5000, true, 5000},
    {"30 sequential", false, kSelectorImportAudioSequential, 0, 9000, true, 0},
    {"29 reset", false, kSelectorResetAudioPosition, 0, 0, true, 0},
    {"25 of a mono stream", true, kSelectorImportAudio, 3000, 10000, true, 3000},
    {"30 of a mono stream", true, kSelectorImportAudioSequential, 0, 5000, false, 0},
}};

// Whether every entry holds the pattern or the file's sample for its frame:
// what a failed request may leave.
::testing::AssertionResult OnlyFileValues(const SweptFile& file, const ChannelBuffers& buffers,
                                          int64_t start, uint32_t first_channel) {
  for (uint32_t c = 0; c < buffers.channels(); ++c) {
    for (uint32_t j = 0; j < buffers.frames(); ++j) {
      if (buffers.untouched(c, j)) continue;
      const int64_t frame = start + j;
      if (frame < file.fixture().frames &&
          buffers.bits(c, j) ==
              file.fixture().samples[static_cast<std::size_t>(frame) * file.fixture().channels +
                                     first_channel + c]) {
        continue;
      }
      return ::testing::AssertionFailure() << "entry " << j << " of channel " << c;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(AllocationFailure, Imports) {
  const Fixture stereo = Stereo();
  const Fixture six = SixChannels();
  for (const ImportCase& c : kImportCases) {
    SCOPED_TRACE(c.name);
    const Fixture& fixture = c.mono_stream ? six : stereo;
    const int32_t stream = c.mono_stream ? 2 : 0;
    const uint32_t channels = c.mono_stream ? 1 : 2;
    const uint32_t first_channel = c.mono_stream ? 2 : 0;
    const MultipleSequences multiple_sequences(c.mono_stream);
    SweepAllocations([&](const Fault& fault) {
      SweptFile file(fixture);
      ASSERT_EQ(file.Open(), kNoError);
      ASSERT_TRUE(Described(file.GetInfo(stream)));
      if (c.after_first_import) {
        ChannelBuffers first(channels, 5000);
        ASSERT_EQ(file.Import(kSelectorImportAudio, 0, first), kNoError);
      }
      ChannelBuffers buffers(channels, c.frames);

      PlanFault(fault);
      const int32_t result = file.Import(c.selector, c.position, buffers);
      if (!ArmedCallFailed()) {
        EXPECT_EQ(result, kNoError);
        EXPECT_TRUE(file.Delivered(buffers, c.start, first_channel));
      } else {
        EXPECT_EQ(result, kOutOfMemory);
        EXPECT_TRUE(OnlyFileValues(file, buffers, c.start, first_channel));
      }
      EXPECT_TRUE(buffers.guards_untouched());

      // The next sequential request starts where the saved position says:
      // where a selector 30 above ended, else at 0.
      ChannelBuffers next(channels, 4000);
      int64_t next_start = -1;
      ASSERT_EQ(file.Import(kSelectorImportAudioSequential, 0, next, &next_start), kNoError);
      if (!ArmedCallFailed()) {
        EXPECT_EQ(next_start,
                  c.selector == kSelectorImportAudioSequential ? c.start + c.frames : 0);
      }
      EXPECT_TRUE(file.Delivered(next, next_start, first_channel));
    });
  }
}

// --- The trim --------------------------------------------------------------------

struct TrimCase {
  const char* name;
  aiffwriter::Bytes source;
  uint32_t start;
  uint32_t count;
  uint32_t frame_bytes;
  // The copy buffer: the range, or one piece of 65536 frames when the range
  // is longer.
  std::size_t buffer_bytes;
};

// A copy in two pieces with a pad byte after them, one from an AIFF-C
// source whose COMM chunk, with its compression name, is longer than the
// buffer the header is read into, and one frame of a wide file, whose buffer
// is one frame and not the 16 MiB of a piece of such frames.
std::vector<TrimCase> TrimCases() {
  return {{"8-bit mono, two pieces and a pad byte", aiffwriter::MakePcmFile(1, 70000, 8, 8000.0), 3,
           65537, 1, 65536},
          {"AIFF-C with a compression name",
           aiffwriter::AiffBuilder("AIFC")
               .CommC(1, 3000, 24, 44100.0, "NONE", "not compressed")
               .Ssnd(aiffwriter::Bytes(9000, 0x5A))
               .Build(),
           7, 2000, 3, 6000},
          {"one frame of 3000 channels", aiffwriter::MakePcmFile(3000, 3, 8, 8000.0), 1, 1, 3000,
           3000}};
}

// Where in the trim the failed allocation lay, told by the foundation's
// calls during the trim: the creates begun (the source's open, then the
// destination's), the files closed (each that opened is closed once) and the
// writes (the three heads, then the frames). What each failure must answer.
struct TrimStage {
  const char* name;
  int64_t creates;
  int64_t closes;
  int64_t writes;  // -1: more than the heads
  int32_t result;
};

constexpr std::array<TrimStage, 7> kTrimStages = {{
    {"before the source's open (its file object, its path)", 0, 0, 0, kResultOutOfMemory},
    {"in the source's open", 1, 0, 0, kResultSourceOpenFailed},
    {"before the destination's create (its file object, its path)", 1, 1, 0, kResultOutOfMemory},
    {"in the destination's create", 2, 1, 0, kResultWriteFailed},
    {"before the heads (the COMM chunk)", 2, 2, 0, kResultOutOfMemory},
    {"after the heads (the copy buffer)", 2, 2, 3, kResultOutOfMemory},
    // The deletion before the create, whose outcome the trim does not
    // examine: the create replaces the file all the same.
    {"in the deletion of the destination", 2, 2, -1, kResultNoError},
}};

const TrimStage* StageOf(const ArmedCall& call) {
  for (const TrimStage& stage : kTrimStages) {
    const bool writes = stage.writes < 0 ? call.writes > 3 : call.writes == stage.writes;
    if (call.creates == stage.creates && call.closes == stage.closes && writes) return &stage;
  }
  return nullptr;
}

// Selector 44 through the swept entry point (support/trim_copies.h).
int32_t SweptTrim(const std::filesystem::path& source, const std::filesystem::path& destination,
                  uint32_t start, uint32_t count) {
  return TrimThrough(Swept(), source, destination, start, count);
}

TEST(AllocationFailure, Trim) {
  for (const TrimCase& c : TrimCases()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path source = WriteFixture("source.aif", c.source);
    const std::filesystem::path destination = TempPath("copy.aif");
    const aiffwriter::Bytes old_destination(100, 0xEE);
    // The copy as a trim that has all the memory it needs writes it, and its
    // heads: the FORM header with the source's size, the COMM chunk and the
    // SSND head, before the frames and the pad byte.
    ASSERT_EQ(SweptTrim(source, destination, c.start, c.count), kNoError);
    const aiffwriter::Bytes copy = aiffwriter::ReadFile(destination);
    const std::size_t data = std::size_t{c.count} * c.frame_bytes;
    aiffwriter::Bytes heads = Slice(copy, 0, copy.size() - data - data % 2);
    std::copy_n(c.source.begin() + 4, 4, heads.begin() + 4);

    int64_t copy_buffers_failed = 0;
    const StepAllocations counted = SweepAllocations([&](const Fault& fault) {
      aiffwriter::WriteFile(destination, old_destination);
      PlanFault(fault);
      const int32_t result = SweptTrim(source, destination, c.start, c.count);
      EXPECT_EQ(aiffwriter::ReadFile(source), c.source) << "the source changed";
      const bool exists = std::filesystem::exists(destination);
      const aiffwriter::Bytes written =
          exists ? aiffwriter::ReadFile(destination) : aiffwriter::Bytes();
      if (ArmedCallFailed()) {
        const TrimStage* stage = StageOf(armed_call);
        ASSERT_NE(stage, nullptr) << "creates " << armed_call.creates << ", closes "
                                  << armed_call.closes << ", writes " << armed_call.writes;
        SCOPED_TRACE(stage->name);
        EXPECT_EQ(result, stage->result);
        if (stage->creates < 2) {
          EXPECT_EQ(written, old_destination);
        } else if (stage->closes < 2) {
          EXPECT_FALSE(exists) << "created after the deletion";
        } else if (stage->writes == 0) {
          EXPECT_TRUE(written.empty());
        } else if (stage->writes == 3) {
          EXPECT_TRUE(SameBytes(written, heads));
          ++copy_buffers_failed;
          if (fault.heap == Heap::kOperatorNew) {
            EXPECT_EQ(armed_call.failed_size, c.buffer_bytes) << "the copy buffer's size";
          }
        }
      }
      if (result == kNoError) {
        EXPECT_EQ(written, copy);
      }
      ASSERT_EQ(SweptTrim(source, destination, c.start, c.count), kNoError) << "trimmed again";
      EXPECT_EQ(aiffwriter::ReadFile(destination), copy);
    });
    // Both host files and their file objects, the COMM chunk and the copy
    // buffer, which comes from operator new, once.
    EXPECT_GE(counted.operator_new_calls, 6);
    EXPECT_EQ(copy_buffers_failed, 1);
  }
}

// --- The other selectors of a file -----------------------------------------------

// The trim query, close, dispose with and without a close before it, and the
// file-type description, each on a file open, described and read from.
enum class Other { kQueryTrim, kClose, kDisposeClosed, kDisposeOpen, kFileType };

struct OtherCase {
  const char* name;
  Other call;
};

constexpr std::array<OtherCase, 5> kOtherCases = {{
    {"43 trim query", Other::kQueryTrim},
    {"8 close", Other::kClose},
    {"9 dispose after close", Other::kDisposeClosed},
    {"9 dispose of an open file", Other::kDisposeOpen},
    {"14 file type", Other::kFileType},
}};

TEST(AllocationFailure, OtherSelectors) {
  const Fixture stereo = Stereo();
  RecordBuffer file_type = RecordBuffer::Pattern(file_type_record::kSize);
  ASSERT_EQ(Swept().Call(kSelectorDescribeFileType, 0, file_type.param()), kNoError);
  const RecordBuffer described_type = file_type;
  for (const OtherCase& c : kOtherCases) {
    SCOPED_TRACE(c.name);
    SweepAllocations([&](const Fault& fault) {
      SweptFile file(stereo);
      ASSERT_EQ(file.Open(), kNoError);
      ASSERT_EQ(file.GetInfo(0), kNoError);
      ChannelBuffers buffers(2, 3000);
      ASSERT_EQ(file.Import(kSelectorImportAudio, 0, buffers), kNoError);
      if (c.call == Other::kDisposeClosed) {
        ASSERT_EQ(file.Close(), kNoError);
      }

      PlanFault(fault);
      switch (c.call) {
        case Other::kQueryTrim: {
          RecordBuffer query = MakeTrimQueryRecord(file.context());
          EXPECT_EQ(Swept().Call(kSelectorQueryTrim, query.param(), 0), kNoError);
          break;
        }
        case Other::kClose:
          EXPECT_EQ(file.Close(), kNoError);
          EXPECT_EQ(file.handle(), file_handle_record::kNoFile);
          break;
        case Other::kDisposeClosed:
        case Other::kDisposeOpen:
          EXPECT_EQ(file.Dispose(), kNoError);
          EXPECT_EQ(file.handle(), file_handle_record::kNoFile);
          break;
        case Other::kFileType: {
          RecordBuffer record = RecordBuffer::Pattern(file_type_record::kSize);
          const int32_t result = Swept().Call(kSelectorDescribeFileType, 0, record.param());
          if (!ArmedCallFailed()) {
            EXPECT_EQ(result, kNoError);
            EXPECT_TRUE(ChangedRanges(described_type, record).empty());
          } else {
            // The texts are gathered before the first store.
            EXPECT_EQ(result, kOutOfMemory);
            EXPECT_TRUE(
                ChangedRanges(RecordBuffer::Pattern(file_type_record::kSize), record).empty());
            EXPECT_EQ(Swept().Call(kSelectorDescribeFileType, 0, record.param()), kNoError);
            EXPECT_TRUE(ChangedRanges(described_type, record).empty());
          }
          break;
        }
      }
      if (c.call == Other::kDisposeClosed || c.call == Other::kDisposeOpen) return;
      // The file still reads, reopened after a close.
      if (c.call == Other::kClose) {
        ASSERT_EQ(file.Open(), kNoError);
      }
      ASSERT_EQ(file.Import(kSelectorImportAudio, 2000, buffers), kNoError);
      EXPECT_TRUE(file.Delivered(buffers, 2000));
    });
  }
}

// --- Load ------------------------------------------------------------------------

// What one load of the plug-in did with the foundation's allocations.
struct Load {
  int64_t allocations = 0;
  bool fired = false;
};

// Loads a copy of the plug-in with the foundation's nth allocation failing
// (none for 0), reads a file through it and unloads it. Each load is of a
// copy under a name of its own, which the loader treats as a library of its
// own, since the shared plug-in stays loaded (as in module_lifetime_test).
Load LoadCopy(int64_t nth, const Fixture& fixture) {
  const std::filesystem::path copy =
      TempPath("copy" + std::to_string(nth) + Plugin::DefaultPath().extension().string());
  std::filesystem::copy_file(Plugin::DefaultPath(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  const foundation_control::Counters before = foundation_control::GetCounters();
  Load load;
  {
    foundation_control::ArmAllocationFailure(nth);
    hostside::Plugin plugin(copy);
    load.allocations = foundation_control::GetCounters().allocations - before.allocations;
    load.fired = nth > 0 && foundation_control::PendingFaults() == 0;
    foundation_control::DisarmFaults();
    EXPECT_TRUE(plugin.loaded()) << plugin.error();
    if (!plugin.loaded()) return load;
    EXPECT_EQ(plugin.Startup(), kResultStartup);
    {
      FileSession file(plugin, fixture.path);
      EXPECT_EQ(file.Open(), kNoError);
      EXPECT_EQ(file.GetInfo(), kNoError);
      ChannelBuffers buffers(2, 3000);
      EXPECT_EQ(file.Import(1000, 3000, buffers), kNoError);
      EXPECT_TRUE(DeliveredFrames(buffers, 0, 1000, 3000, fixture.samples, fixture.channels));
    }
    const foundation_control::Counters loaded = foundation_control::GetCounters();
    EXPECT_TRUE(plugin.Unload());
    // An unload releases the module's count only when the load made one.
    EXPECT_EQ(foundation_control::GetCounters().allocator_disposals - loaded.allocator_disposals,
              load.fired ? 0 : 1);
  }
  const foundation_control::Counters after = foundation_control::GetCounters();
  EXPECT_EQ(after.modules_created - before.modules_created, load.fired ? 0 : 1);
  EXPECT_EQ(after.modules_destroyed - before.modules_destroyed, load.fired ? 0 : 1);
  return load;
}

// The module object and its count, which the library makes at load: without
// them the library loads all the same and serves files, and its unload
// releases nothing.
TEST(AllocationFailure, LoadWithoutAModuleObject) {
  ASSERT_TRUE(Plugin::Shared().loaded());
  const Fixture stereo = Stereo();
  const Holdings holdings = CurrentHoldings();
  const int64_t count = LoadCopy(0, stereo).allocations;
  EXPECT_GE(count, 2);
  for (int64_t nth = 1; nth <= count + 1; ++nth) {
    SCOPED_TRACE(::testing::Message() << "allocation " << nth << " of " << count << " fails");
    EXPECT_EQ(LoadCopy(nth, stereo).fired, nth <= count);
  }
  EXPECT_EQ(CurrentHoldings(), holdings);
}

}  // namespace
}  // namespace aiff_test
