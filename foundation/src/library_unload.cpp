// What the foundation stand-in gives back when a host unloads it, so that a
// host that loads and unloads it again and again loses no memory to it.
#include "process_wide.h"

#if defined(_WIN32)
#include "runtime_release.h"
#include "windows_api.h"
#endif

namespace foundation_internal {
namespace {

constinit std::atomic<ProcessWideBase*> g_process_wide{nullptr};

}  // namespace

void ProcessWideBase::Enlist() {
  if (enlisted_.exchange(true, std::memory_order_acq_rel)) return;
  ProcessWideBase* head = g_process_wide.load(std::memory_order_acquire);
  do {
    next_ = head;
  } while (!g_process_wide.compare_exchange_weak(head, this, std::memory_order_acq_rel));
}

void ProcessWideBase::ReleaseAll() {
  for (ProcessWideBase* object = g_process_wide.exchange(nullptr); object != nullptr;) {
    ProcessWideBase* next = object->next_;
    object->deleter_(*object);
    object->enlisted_.store(false, std::memory_order_release);
    object = next;
  }
}

}  // namespace foundation_internal

#if defined(_WIN32)

// On an unload by FreeLibrary (`reserved` null), not at process exit: the
// process-wide tables, and the C++ runtime's emergency exception pool (see
// runtime_release.h).
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    foundation_internal::ProcessWideBase::ReleaseAll();
    foundation_internal::ReleaseRuntimeAtUnload();
  }
  return TRUE;
}

#endif
