// Loads and unloads the foundation library and the plug-in, over and over, as a
// host that opens and closes its plug-ins does: load the foundation, load the
// plug-in, send the startup selector, open, describe, import and trim one file,
// close and dispose of it, unload the plug-in, unload the foundation.
//
//   load_unload_cycles CYCLES [--load-only]
//
// --load-only leaves out everything between the loads and the unloads.
// Both libraries are taken from the folder of this program, which links
// neither, so that each cycle really unloads them. Fails (exit 1) when a
// library does not load or unload, when a selector answers otherwise than a
// first load does, or, on Windows, when the cycles used up thread-local
// storage slots: a slot that a load takes and its unload does not give back is
// lost to the process, which has about a thousand. Prints the growth of the
// process's private memory per cycle.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aiff_writer.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <malloc.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using EntryFunction = int32_t (*)(int32_t, void*, intptr_t, intptr_t);

// Selectors and results of the host ABI that a cycle uses.
constexpr int32_t kSelectorStartup = 0;
constexpr int32_t kSelectorCloseFile = 8;
constexpr int32_t kSelectorDisposeFile = 9;
constexpr int32_t kSelectorImportAudio = 25;
constexpr int32_t kSelectorGetInfo = 37;
constexpr int32_t kSelectorOpenFile = 39;
constexpr int32_t kSelectorTrimFile = 44;
constexpr int32_t kStartupDone = 400;

// Record offsets (packed, little-endian, 8-byte pointers).
constexpr std::size_t kOpenPath = 12;         // FileOpenRecord: UTF-16 path
constexpr std::size_t kOpenPrivateData = 36;  // FileOpenRecord: the context
constexpr std::size_t kInfoFrames = 186;      // FileInfoRecord: int64 frames
constexpr std::size_t kInfoPrivateData = 198;
constexpr std::size_t kImportFrameCount = 8;  // AudioImportRecord
constexpr std::size_t kImportBuffers = 12;
constexpr std::size_t kImportPrivateData = 20;
constexpr std::size_t kTrimSourcePath = 12;  // TrimSourceRecord
constexpr std::size_t kTrimGate = 0;         // TrimRecord
constexpr std::size_t kTrimCount = 20;
constexpr std::size_t kTrimDestination = 32;

constexpr uint32_t kFrames = 20000;
constexpr uint32_t kImportFrames = 4096;

template <class T>
void Put(std::vector<uint8_t>& record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

template <class T>
T Get(const std::vector<uint8_t>& record, std::size_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

intptr_t Param(void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

#if defined(_WIN32)

fs::path ProgramFolder() {
  std::vector<wchar_t> name(32768);
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  return fs::path(std::wstring(name.data(), length)).parent_path();
}

void* Load(const fs::path& path) { return LoadLibraryW(path.wstring().c_str()); }
bool Unload(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }
void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
bool Loaded(const fs::path& path) { return GetModuleHandleW(path.wstring().c_str()) != nullptr; }

// The process's committed private memory: the sum of the committed regions
// of type MEM_PRIVATE (heaps, stacks, thread-local blocks; not the images).
int64_t PrivateBytes() {
  int64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* address = static_cast<uint8_t*>(nullptr);
       VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<uint8_t*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += static_cast<int64_t>(region.RegionSize);
    }
  }
  return total;
}

// Bytes in use in the C runtime's heap, where malloc and operator new take
// their blocks.
int64_t HeapBytes() {
  int64_t total = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) total += static_cast<int64_t>(entry._size);
  }
  return total;
}

// The index TlsAlloc hands out next: the lowest free slot.
int64_t NextTlsSlot() {
  const DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) return -1;
  TlsFree(slot);
  return slot;
}

constexpr const char* kFoundationName = "TarnFoundation.dll";
constexpr const char* kPluginName = "AiffImporter.dll";

#else

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void* Load(const fs::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
bool Unload(void* library) { return dlclose(library) == 0; }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
int64_t PrivateBytes() { return -1; }
int64_t HeapBytes() { return -1; }
int64_t NextTlsSlot() { return -1; }

constexpr const char* kFoundationName = "libTarnFoundation.so";
constexpr const char* kPluginName = "AiffImporter.so";

#endif

bool Fail(int cycle, const std::string& what) {
  std::fprintf(stderr, "cycle %d: %s\n", cycle, what.c_str());
  return false;
}

// Startup, then open, describe, import, trim, close and dispose of one file.
bool UseOnce(int cycle, EntryFunction entry, const std::u16string& source,
             const std::u16string& copy) {
  bool ok = true;
  std::vector<uint8_t> startup(128, 0);
  if (entry(kSelectorStartup, nullptr, Param(startup.data()), 0) != kStartupDone) {
    ok = Fail(cycle, "startup did not answer 400");
  }
  std::vector<uint8_t> handle(16, 0);
  std::vector<uint8_t> open(64, 0);
  Put<const void*>(open, kOpenPath, source.c_str());
  if (entry(kSelectorOpenFile, nullptr, Param(handle.data()), Param(open.data())) != 0) {
    ok = Fail(cycle, "open failed");
  }
  void* context = Get<void*>(open, kOpenPrivateData);

  std::vector<uint8_t> info(1024, 0);
  Put(info, kInfoPrivateData, context);
  if (entry(kSelectorGetInfo, nullptr, 0, Param(info.data())) != 0 ||
      Get<int64_t>(info, kInfoFrames) != kFrames) {
    ok = Fail(cycle, "get-info did not describe the file");
  }
  std::vector<float> left(kImportFrames);
  std::vector<float> right(kImportFrames);
  float* channels[] = {left.data(), right.data()};
  std::vector<uint8_t> import(28, 0);
  Put<uint32_t>(import, kImportFrameCount, kImportFrames);
  Put<const void*>(import, kImportBuffers, channels);
  Put(import, kImportPrivateData, context);
  if (entry(kSelectorImportAudio, nullptr, 0, Param(import.data())) != 0) {
    ok = Fail(cycle, "import failed");
  }
  std::vector<uint8_t> trim_source(20, 0);
  Put<const void*>(trim_source, kTrimSourcePath, source.c_str());
  std::vector<uint8_t> trim(40, 0);
  Put<const void*>(trim, kTrimGate, trim.data());
  Put<uint32_t>(trim, kTrimCount, 1000);
  Put<const void*>(trim, kTrimDestination, copy.c_str());
  if (entry(kSelectorTrimFile, nullptr, Param(trim_source.data()), Param(trim.data())) != 0) {
    ok = Fail(cycle, "trim failed");
  }
  entry(kSelectorCloseFile, nullptr, Param(handle.data()), Param(context));
  entry(kSelectorDisposeFile, nullptr, Param(handle.data()), Param(context));

  return ok;
}

// One cycle: load, use and unload both libraries.
bool Cycle(int cycle, const fs::path& folder, const std::u16string& source,
           const std::u16string& copy, bool use) {
  const fs::path foundation_path = folder / kFoundationName;
  const fs::path plugin_path = folder / kPluginName;
  void* foundation = Load(foundation_path);
  if (foundation == nullptr) return Fail(cycle, "the foundation did not load");
  void* plugin = Load(plugin_path);
  if (plugin == nullptr) return Fail(cycle, "the plug-in did not load");
  auto entry = reinterpret_cast<EntryFunction>(Symbol(plugin, "xImportEntry"));
  if (entry == nullptr) return Fail(cycle, "no xImportEntry");

  bool ok = true;
  if (use) ok = UseOnce(cycle, entry, source, copy);
  if (!Unload(plugin)) ok = Fail(cycle, "the plug-in did not unload");
  if (!Unload(foundation)) ok = Fail(cycle, "the foundation did not unload");
#if defined(_WIN32)
  // Linux may keep a library that libstdc++'s unique symbols pin; Windows
  // unloads a library whose last reference is gone.
  if (Loaded(plugin_path) || Loaded(foundation_path)) ok = Fail(cycle, "a library stayed loaded");
#endif
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool use = argc == 2;
  if (argc != 2 && (argc != 3 || std::strcmp(argv[2], "--load-only") != 0)) {
    std::fprintf(stderr, "usage: %s CYCLES [--load-only]\n", argv[0]);
    return 2;
  }
  const int cycles = std::atoi(argv[1]);
  const fs::path folder = ProgramFolder();
  const fs::path source = folder / "load_unload_cycles_source.aif";
  const fs::path copy = folder / "load_unload_cycles_copy.aif";
  aiffwriter::WriteFile(source, aiffwriter::MakePcmFile(2, kFrames, 16, 44100.0));

  const int64_t first_slot = NextTlsSlot();
  int64_t private_before = -1;
  int64_t heap_before = -1;
  bool ok = true;
  // The first cycles settle what a process sets up once (heaps, the loader's
  // caches); the growth is measured from there on.
  constexpr int kSettleCycles = 10;
  constexpr int64_t kHeapSlack = 1024;
  for (int cycle = 0; cycle < cycles && ok; ++cycle) {
    if (cycle == kSettleCycles) {
      private_before = PrivateBytes();
      heap_before = HeapBytes();
    }
    ok = Cycle(cycle, folder, source.u16string(), copy.u16string(), use);
  }
  const int64_t last_slot = NextTlsSlot();
  const int64_t private_after = PrivateBytes();
  const int64_t heap_after = HeapBytes();
  if (ok && first_slot != last_slot) {
    std::fprintf(stderr, "thread-local storage slots lost: the next slot was %lld, now %lld\n",
                 static_cast<long long>(first_slot), static_cast<long long>(last_slot));
    ok = false;
  }
  if (private_before >= 0 && private_after >= 0 && cycles > kSettleCycles) {
    std::printf(
        "private memory: %+.1f KiB per cycle over %d cycles\n",
        static_cast<double>(private_after - private_before) / 1024.0 / (cycles - kSettleCycles),
        cycles - kSettleCycles);
  }
  if (heap_before >= 0 && heap_after >= 0 && cycles > kSettleCycles) {
    std::printf("C runtime heap: %+.1f bytes per cycle\n",
                static_cast<double>(heap_after - heap_before) / (cycles - kSettleCycles));
    // Blocks that a cycle leaves behind add up over the cycles; a few bytes of
    // the runtime's own caches do not.
    if (ok && heap_after - heap_before >= kHeapSlack) {
      std::fprintf(stderr, "the C runtime heap grew by %lld bytes\n",
                   static_cast<long long>(heap_after - heap_before));
      ok = false;
    }
  }
  fs::remove(source);
  fs::remove(copy);
  if (ok) std::printf("%d cycles\n", cycles);
  return ok ? 0 : 1;
}
