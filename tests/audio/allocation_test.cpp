// Import requests allocate nothing once a file's first block is filled: the
// raw block buffer is sized at get-info, and every fill and delivery reuses
// it.
//
// The count comes from replacing the global operator new in this executable.
// On Linux the plug-in takes operator new from libstdc++ by dynamic symbol,
// and the executable's definition interposes on it, so the plug-in's own
// allocations are counted too; the test first shows that by counting those
// of a get-info. Elsewhere (a Windows DLL links its runtime statically) and
// under the sanitizers (which bring their own operator new) the test is left
// out.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define AIFF_ALLOCATION_TEST_SKIPPED 1
#endif
#endif
#else
#define AIFF_ALLOCATION_TEST_SKIPPED 1
#endif

#ifndef AIFF_ALLOCATION_TEST_SKIPPED

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "aiff_writer.h"
#include "foundation_control/control.h"
#include "support/plugin.h"
#include "support/plugin_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace {

std::atomic<int64_t> allocations{0};

void* CountedAllocation(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* CountedOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = CountedAllocation(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return CountedOrThrow(size, 0); }
void* operator new[](std::size_t size) { return CountedOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return CountedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return CountedOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace aiff_test {
namespace {

int64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

// A selector call whose records are all made beforehand, so that nothing on
// the test's side allocates while the count runs.
int32_t Call(uint32_t selector, RecordBuffer& record) {
  return Plugin::Shared().Call(selector, 0, record.param());
}

TEST(Allocation, GetInfoAllocationsOfThePluginAreCounted) {
  const std::filesystem::path path = TempPath("stereo.aiff");
  aiffwriter::WriteFile(path, aiffwriter::MakePcmFile(2, 1000, 16, 44100.0));
  PluginSession session(path);
  ASSERT_TRUE(session.described());
  RecordBuffer info(file_info_record::kSize);
  info.Put<void*>(file_info_record::kPrivateData, session.context());

  const int64_t before = Allocations();
  ASSERT_EQ(Call(kSelectorGetInfo, info), 0);
  // A new AudioHandler, its channel map and its raw block buffer at least.
  EXPECT_GE(Allocations() - before, 3);
}

// Requests of every kind after the first fill: sequential and scattered
// positions, requests that cross blocks and the end of the file, the
// continuation of a negative position, sequential selector 30 with resets,
// and empty requests. The files cover stereo, a 6-channel file delivered
// whole and as a mono stream, 8-bit mono and fl32, each with a short last
// block.
TEST(Allocation, ImportRequestsAfterTheFirstFillAllocateNothing) {
  struct Case {
    const char* name;
    int16_t channels;
    int16_t bits;
    bool aifc;
    int32_t stream;  // -1: all channels; else a mono stream of that channel
  };
  const std::array<Case, 5> cases = {{
      {"16-bit stereo", 2, 16, false, -1},
      {"24-bit 6 channels", 6, 24, false, -1},
      {"24-bit 6 channels, stream 4", 6, 24, false, 4},
      {"8-bit mono", 1, 8, false, -1},
      {"32-bit AIFF-C", 2, 32, true, -1},
  }};
  constexpr uint32_t kFrames = 100003;
  constexpr uint32_t kRequest = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = TempPath(std::string(c.name) + ".aif");
    aiffwriter::WriteFile(path,
                          aiffwriter::MakePcmFile(c.channels, kFrames, c.bits, 48000.0, c.aifc));
    foundation_control::SetMultipleSequences(c.stream >= 0);
    PluginSession session(path, c.stream < 0 ? 0 : c.stream);
    foundation_control::SetMultipleSequences(false);
    ASSERT_TRUE(session.described());
    ChannelBuffers buffers(session.channels(), kRequest);
    RecordBuffer record(audio_import_record::kSize);
    record.Put<const void*>(audio_import_record::kBuffers, buffers.pointers());
    record.Put<void*>(audio_import_record::kPrivateData, session.context());
    auto request = [&](uint32_t selector, int64_t position, uint32_t frames) {
      record.Put<int64_t>(audio_import_record::kPosition, position);
      record.Put<uint32_t>(audio_import_record::kFrameCount, frames);
      return Call(selector, record);
    };
    ASSERT_EQ(request(kSelectorImportAudio, 0, kRequest), 0);

    const int64_t before = Allocations();
    uint32_t scatter = 12345;
    int32_t failures = 0;
    for (int i = 0; i < 1000; ++i) {
      scatter = scatter * 1103515245u + 12345u;
      const auto anywhere = static_cast<int64_t>(scatter % (kFrames + 1));
      int32_t result = 0;
      switch (i % 8) {
        case 0:
        case 1:
          result = request(kSelectorImportAudio, int64_t{i / 8} * kRequest % kFrames, kRequest);
          break;
        case 2:
          result = request(kSelectorImportAudio, anywhere, kRequest);
          break;
        case 3:
          result = request(kSelectorImportAudio, -1, kRequest);
          break;
        case 4:
          result = request(kSelectorImportAudio, kFrames - 10, kRequest);
          break;
        case 5:
          result = request(kSelectorImportAudioSequential, 0, kRequest);
          break;
        case 6:
          result = i % 64 == 6 ? Call(kSelectorResetAudioPosition, record)
                               : request(kSelectorImportAudio, anywhere, 0);
          break;
        default:
          result = request(kSelectorImportAudio, anywhere, 1 + scatter % kRequest);
      }
      failures += result != 0;
    }
    EXPECT_EQ(Allocations() - before, 0);
    EXPECT_EQ(failures, 0);
  }
}

}  // namespace
}  // namespace aiff_test

#endif  // AIFF_ALLOCATION_TEST_SKIPPED
