// Load and unload of the plug-in library.
//
// The module reference is a static object with constant initialisation, so it
// is empty (count and object null) before any code of the library runs; its
// destructor, which the C++ runtime registers as an exit action of this
// library, releases the reference when the library is unloaded or the process
// ends. The library's load step fills it with the host's module object. The
// reference is the library's only global state.
#include "host/host_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constinit aiff::host::ModuleReference module_reference;

}  // namespace

#if defined(_WIN32)

// libstdc++, linked in statically, sets aside an emergency pool for exceptions
// thrown when memory runs out (about 72 KiB) from malloc at load, and nothing
// frees it at unload: a host that loads and unloads the plug-in again and
// again would lose that much each time. The runtime frees it in
// __gnu_cxx::__freeres (kept for memory checkers).
namespace __gnu_cxx {
void __freeres() noexcept;
}

// Creates the module object with this DLL's instance handle at process
// attach. Every notification reports success, so loading never fails on the
// plug-in's account. The module reference is released by the runtime's exit
// actions, after the process-detach notification. On an unload by FreeLibrary
// (`reserved` null), when none of the plug-in's exceptions can be in flight,
// the runtime's emergency pool is freed; not at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) aiff::host::CreateModule(instance, module_reference);
#if defined(__GLIBCXX__)
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
#endif
  return TRUE;
}

#else

// The load step of the shared object: runs after the static initialisation,
// with the object's base address as its instance.
__attribute__((constructor)) static void CreateModuleAtLoad() {
  Dl_info info{};
  void* instance = nullptr;
  if (dladdr(reinterpret_cast<void*>(&CreateModuleAtLoad), &info) != 0) instance = info.dli_fbase;
  aiff::host::CreateModule(instance, module_reference);
}

#endif
