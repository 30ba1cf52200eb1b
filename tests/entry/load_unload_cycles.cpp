// Loads and unloads the foundation library and the plug-in, over and over, as a
// host that opens and closes its plug-ins does: load the foundation, load the
// plug-in, send the startup selector, open, describe, import and trim one file,
// close and dispose of it, unload the plug-in, unload the foundation.
//
//   load_unload_cycles CYCLES [--load-only]
//
// --load-only leaves out everything between the loads and the unloads.
// Both libraries are taken from the folder of this program, which links
// neither (only the host side of the ABI, tools/hostside), so that each cycle really unloads them.
// Fails (exit 1) when a library does not load or unload, when a selector answers otherwise than a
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
#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/session.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <malloc.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrames = 20000;
constexpr uint32_t kImportFrames = 4096;

#if defined(_WIN32)

void* Load(const fs::path& path) { return LoadLibraryW(path.wstring().c_str()); }
bool Unload(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }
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

void* Load(const fs::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
bool Unload(void* library) { return dlclose(library) == 0; }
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
bool UseOnce(int cycle, const hostside::Plugin& plugin, const fs::path& source,
             const fs::path& copy) {
  bool ok = true;
  if (plugin.Startup() != hostside::kResultStartup) ok = Fail(cycle, "startup did not answer 400");
  hostside::FileSession file(plugin, source);
  if (file.Open() != hostside::kResultNoError) ok = Fail(cycle, "open failed");
  if (file.GetInfo() != hostside::kResultNoError || file.frames() != kFrames) {
    ok = Fail(cycle, "get-info did not describe the file");
  }
  const hostside::ChannelBuffers buffers(2, kImportFrames);
  if (file.Import(0, kImportFrames, buffers) != hostside::kResultNoError) {
    ok = Fail(cycle, "import failed");
  }
  if (hostside::TrimFile(plugin, source, copy, 0, 1000) != hostside::kResultNoError) {
    ok = Fail(cycle, "trim failed");
  }
  if (file.Release() != hostside::kResultNoError) ok = Fail(cycle, "close or dispose failed");
  return ok;
}

// One cycle: load, use and unload both libraries.
bool Cycle(int cycle, const fs::path& folder, const fs::path& source, const fs::path& copy,
           bool use) {
  const fs::path foundation_path = folder / kFoundationName;
  const fs::path plugin_path = folder / kPluginName;
  void* foundation = Load(foundation_path);
  if (foundation == nullptr) return Fail(cycle, "the foundation did not load");
  bool ok = true;
  {
    hostside::Plugin plugin;
    std::string error;
    if (!plugin.Load(plugin_path, error)) return Fail(cycle, "the plug-in did not load: " + error);
    if (use) ok = UseOnce(cycle, plugin, source, copy);
    if (!plugin.Unload()) ok = Fail(cycle, "the plug-in did not unload");
  }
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
  const fs::path folder = hostside::ExecutableDir();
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
    ok = Cycle(cycle, folder, source, copy, use);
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
