// The Windows half of cleanup.h. Windows deletes no file that a process
// holds open, and the console's handler runs on a thread of its own while
// the run goes on; so a run that is ended (Ctrl-C, Ctrl-Break, the console
// closing, a C runtime signal) ends at once, and the guardian, a second
// importhost process that waits on this one, removes the registered files
// once every handle this process held is closed. It also removes them after
// an ending the process cannot see (TerminateProcess; under Wine, SIGTERM or
// SIGKILL from Linux).
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

#include "cleanup.h"
#include "cleanup_slots.h"

namespace importhost::cleanup {
namespace {

// The first argument of the guardian's command line.
constexpr wchar_t kGuardianFlag[] = L"--cleanup-guardian";

// Exit statuses as a POSIX shell reports a process ended by a signal.
constexpr UINT kEndedByInterrupt = 128 + 2;  // SIGINT: Ctrl-C, Ctrl-Break
constexpr UINT kEndedByHangUp = 128 + 1;     // SIGHUP: the console closes

constexpr int kHandled[] = {SIGTERM, SIGABRT, SIGSEGV, SIGFPE, SIGILL};

bool g_guarded = false;

// Whether a deletion that returned `done` leaves nothing there.
bool Gone(BOOL done) {
  const DWORD error = GetLastError();
  return done || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes every registered entry that nothing holds open; true when none
// is left.
bool RemoveRegistered() {
  if (g_slots == nullptr) return true;
  bool all = true;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    const int use = slot.use.load();
    if (use == kUnused) continue;
    bool gone = false;
    if (use == kFile) {
      gone = Gone(DeleteFileW(slot.path));
    } else {
      const std::wstring file = std::wstring(slot.path) + L"\\" + slot.name;
      gone = Gone(DeleteFileW(file.c_str())) && Gone(RemoveDirectoryW(slot.path));
    }
    if (gone) slot.use.store(kUnused);
    all = all && gone;
  }
  return all;
}

// Ends the process now with `status`. Without a guardian, what can be
// removed while the process still holds its files is removed first.
[[noreturn]] void End(UINT status) {
  if (!g_guarded) RemoveRegistered();
  TerminateProcess(GetCurrentProcess(), status);
  std::_Exit(static_cast<int>(status));
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      End(kEndedByInterrupt);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      End(kEndedByHangUp);
    default:
      return FALSE;
  }
}

extern "C" void OnSignal(int number) { End(128 + static_cast<UINT>(number)); }

// Starts the guardian with two handles it inherits, and only those: the
// table's shared memory and this process (to wait on). It has no console,
// and ignores Ctrl-C from its start (a new process group).
void StartGuardian(HANDLE table) {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE, TRUE, 0)) {
    return;
  }
  wchar_t program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) {
    CloseHandle(self);
    return;
  }
  std::wstring line = L"\"" + std::wstring(program) + L"\" " + kGuardianFlag + L" " +
                      std::to_wstring(reinterpret_cast<uintptr_t>(table)) + L" " +
                      std::to_wstring(reinterpret_cast<uintptr_t>(self));
  HANDLE inherited[] = {table, self};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
      UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                inherited, sizeof inherited, nullptr, nullptr)) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    startup.lpAttributeList = nullptr;
  }
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                     &startup.StartupInfo, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    g_guarded = true;
  }
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
  CloseHandle(self);
}

}  // namespace

Slot* AllocateSlots() {
  // Shared with the guardian, which sees every later change; memory the
  // system gives is zero, which is what an unused slot holds.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE table = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                    sizeof(Slot) * kSlots, nullptr);
  void* shared = table == nullptr
                     ? nullptr
                     : MapViewOfFile(table, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Slot) * kSlots);
  if (shared == nullptr) {
    if (table != nullptr) CloseHandle(table);
    static Slot slots[kSlots];
    return slots;
  }
  StartGuardian(table);
  // The mapping and its view stay until the process ends.
  return static_cast<Slot*>(shared);
}

void InstallHandlers() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  for (int number : kHandled) std::signal(number, OnSignal);
}

bool RunAsGuardian(int& status) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return false;
  const bool guardian = count == 4 && std::wcscmp(args[1], kGuardianFlag) == 0;
  HANDLE table = nullptr;
  HANDLE parent = nullptr;
  if (guardian) {
    table = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(args[2], nullptr, 10)));
    parent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(args[3], nullptr, 10)));
  }
  LocalFree(args);
  if (!guardian) return false;
  // Ctrl-C and the console's closing are for importhost, which ends at
  // once; the guardian waits for it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  g_slots =
      static_cast<Slot*>(MapViewOfFile(table, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Slot) * kSlots));
  WaitForSingleObject(parent, INFINITE);
  // The ended process's handles close with it; a file still held by
  // another process that inherited nothing from it cannot be, so a few
  // tries are enough.
  for (int attempt = 0; attempt < 20 && !RemoveRegistered(); ++attempt) Sleep(50);
  status = 0;
  return true;
}

SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

}  // namespace importhost::cleanup
