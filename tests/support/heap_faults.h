// The test executable's global allocation functions, replaced (heap_faults.cpp)
// so that tests can count the heap blocks that code takes, see which of them
// are still held, and make one of them fail as running out of memory does.
//
// Who is served by the replacement: everything linked into the executable,
// the plug-in's objects included. A library loaded at run time is served too
// where it takes operator new from the C++ runtime by dynamic symbol (ELF:
// the executable's definition interposes on libstdc++'s), but not where it
// carries a runtime of its own (a Windows DLL links libstdc++ statically).
//
// Underneath, on ELF, every form forwards to the next definition in the
// process (the sanitizer's or libstdc++'s), so that AddressSanitizer and
// valgrind still pair each delete with its new; on Windows the forms take
// their blocks from the C runtime's heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aiff_test::heap {

// Every operator new of the process since it started, all forms and callers.
int64_t Allocations();

// Whether a plug-in loaded by path takes its blocks from this replacement.
bool ReachesLoadedPlugin();

// While a Watch exists, allocations are watched: they count towards an armed
// failure, and the blocks they return are remembered until they are freed
// (wherever that happens). Watches may nest.
class Watch {
 public:
  Watch();
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

// Makes the nth watched allocation from now on (1 = the next) fail: the
// throwing forms throw std::bad_alloc, the nothrow forms return null. An nth
// below 1 disarms.
void ArmFailure(int64_t nth);
// Whether the failure armed last has happened.
bool Fired();
// The size that the allocation the armed failure failed asked for; 0 until
// it has happened.
std::size_t FailedSize();

// Watched allocations since the process started.
int64_t WatchedAllocations();

// Blocks that watched allocations returned and that have not been freed.
int64_t LiveWatchedBlocks();
// Whether more blocks were live at once than can be remembered; the live
// count means nothing then.
bool TrackingOverflowed();

}  // namespace aiff_test::heap
