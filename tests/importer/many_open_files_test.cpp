// Many files at once: a thousand open files, each described and imported,
// then all closed and disposed, leave nothing behind, neither in the
// foundation's counts nor on the heap. The test reports the resident memory
// that each open file costs; it asserts no figure.
//
// An open, described file that has been imported holds its raw block of
// 32768 bytes (from get-info); the samples are converted from there straight
// into the host's buffers, so nothing grows with the first fill.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/holdings.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define AIFF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AIFF_TEST_ASAN 1
#endif
#endif
#if defined(AIFF_TEST_ASAN)
// From the sanitizer runtime (sanitizer/allocator_interface.h, which gcc does
// not install): the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace aiff_test {
namespace {

constexpr int kFiles = 1000;

// The process's resident memory in bytes, or -1 where it is not measured.
int64_t ResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<int64_t>(counters.WorkingSetSize);
#else
  std::ifstream statm("/proc/self/statm");
  int64_t size_pages = 0;
  int64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return -1;
  return resident_pages * sysconf(_SC_PAGESIZE);
#endif
}

// Bytes allocated on the heap and not yet freed, or -1 where it is not
// measured (Windows).
int64_t HeapInUse() {
#if defined(AIFF_TEST_ASAN)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#else
  return -1;
#endif
}

// Enough descriptors for the files and the test's own, where the hard limit
// allows it.
void AllowOpenFiles(int files) {
#if !defined(_WIN32)
  rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto wanted = static_cast<rlim_t>(files + 64);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#else
  (void)files;
#endif
}

// File i: 1 to 3 channels, 8, 16, 24 or 32 bits, AIFF or AIFF-C, and a frame
// count of its own, so that no two files are alike.
struct ScaleFile {
  std::filesystem::path path;
  int16_t channels;
  int16_t bits;
  uint32_t frames;
};

ScaleFile MakeScaleFile(int i) {
  ScaleFile file{TempPath("file-" + std::to_string(i) + ".aif"), static_cast<int16_t>(1 + i % 3),
                 static_cast<int16_t>(8 * (1 + i % 4)), static_cast<uint32_t>(20 + i)};
  const bool aifc = (i / 4) % 2 == 1;
  aiffwriter::WriteFile(file.path, aiffwriter::MakePcmFile(file.channels, file.frames, file.bits,
                                                           i % 2 == 0 ? 44100.0 : 48000.0, aifc));
  return file;
}

float ExpectedSample(const ScaleFile& file, uint32_t frame, uint32_t channel) {
  const int32_t value = aiffwriter::TestSample(frame, channel, file.bits);
  switch (file.bits) {
    case 8:
      return static_cast<float>(value) * 0x1p-7f;
    case 16:
      return static_cast<float>(value) * 0x1p-15f;
    case 24:
      return static_cast<float>(value) * 0x1p-23f;
    default:
      return static_cast<float>(value) * 0x1p-31f;
  }
}

// Opens, describes and imports every file (the whole file and 3 frames of
// silence past its end in one request), keeping them all open; the sessions
// are returned open. Adds a failure for each file that does not come out as
// written.
std::vector<std::unique_ptr<PluginSession>> OpenAll(const std::vector<ScaleFile>& files) {
  std::vector<std::unique_ptr<PluginSession>> sessions;
  sessions.reserve(files.size());
  for (const ScaleFile& file : files) {
    sessions.push_back(std::make_unique<PluginSession>(file.path));
    const PluginSession& session = *sessions.back();
    if (session.open_result() != 0 || session.info_result() != 0 ||
        session.channels() != static_cast<uint32_t>(file.channels) ||
        session.frames() != file.frames) {
      ADD_FAILURE() << file.path << ": open " << session.open_result() << ", get-info "
                    << session.info_result() << ", " << session.channels() << " channels, "
                    << session.frames() << " frames";
      continue;
    }
    ChannelBuffers buffers(session.channels(), file.frames + 3);
    const int32_t result = session.Import(0, file.frames + 3, buffers);
    uint32_t differences = 0;
    for (uint32_t c = 0; c < session.channels(); ++c) {
      for (uint32_t f = 0; f < file.frames + 3; ++f) {
        const float expected = f < file.frames ? ExpectedSample(file, f, c) : 0.0f;
        if (buffers.bits(c, f) != FloatBits(expected)) ++differences;
      }
    }
    if (result != 0 || differences != 0) {
      ADD_FAILURE() << file.path << ": import " << result << ", " << differences
                    << " samples differ";
    }
  }
  return sessions;
}

// Closes and disposes of every file, and frees the sessions.
void CloseAll(std::vector<std::unique_ptr<PluginSession>> sessions) {
  for (std::unique_ptr<PluginSession>& session : sessions) {
    EXPECT_EQ(session->Close(), 0);
    EXPECT_EQ(session->Dispose(), 0);
  }
}

TEST(ManyOpenFiles, AThousandLeaveNothingBehind) {
  foundation_control::SetMultipleSequences(false);
  foundation_control::DisarmFaults();
  AllowOpenFiles(kFiles);
  std::vector<ScaleFile> files;
  files.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) files.push_back(MakeScaleFile(i));

  // The first round measures the resident memory of the open files. It also
  // lets every container of the plug-in, the foundation or the test grow to
  // its size for a thousand files, so that the heap before the second round
  // is the baseline that the second must return to.
  const int64_t resident_before = ResidentBytes();
  std::vector<std::unique_ptr<PluginSession>> first_round = OpenAll(files);
  const int64_t resident_open = ResidentBytes();
  CloseAll(std::move(first_round));
  ASSERT_FALSE(HasFailure());

  const foundation_control::Counters before = foundation_control::GetCounters();
  const Holdings held_before = CurrentHoldings();
  const int64_t heap_before = HeapInUse();

  std::vector<std::unique_ptr<PluginSession>> sessions = OpenAll(files);
  const foundation_control::Counters open = foundation_control::GetCounters();
  EXPECT_EQ(open.files_open - before.files_open, kFiles);
  EXPECT_EQ(open.file_objects_alive - before.file_objects_alive, kFiles);

  CloseAll(std::move(sessions));
  const int64_t heap_after = HeapInUse();
  EXPECT_EQ(CurrentHoldings(), held_before);
  // Every file's context, handler and blocks are gone. The smallest block the
  // heap hands out takes 32 bytes with its header, so a leak of anything per
  // file would be 32000 bytes or more; the margin allows for a container that
  // grows a last time and for blocks that the heap splits differently.
  if (heap_before >= 0) {
    EXPECT_LE(heap_after - heap_before, 8 * 1024)
        << "bytes in use on the heap: " << heap_before << " before, " << heap_after << " after";
  }

  if (resident_before >= 0 && resident_open >= 0) {
    const int64_t per_file = (resident_open - resident_before) / kFiles;
    RecordProperty("resident_bytes_per_open_file", std::to_string(per_file));
    std::cout << "[ memory   ] " << kFiles << " files open: resident memory grew by "
              << (resident_open - resident_before) / 1024 << " KiB, " << per_file
              << " bytes per open file\n";
  }
}

}  // namespace
}  // namespace aiff_test
