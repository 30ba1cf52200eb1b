// importhost types: the file types the plug-in registers, asked for by index
// with selector 14 until it answers that there are no more, and, in a Windows
// build, the registration resources the host reads from the library.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "commands.h"
#include "host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace importhost {
namespace {

// Far more types than a plug-in registers; stops a plug-in that never says 301.
constexpr int32_t kMaxTypes = 64;

// The buffer holds "0x", eight digits and the closing NUL, 11 characters in all. Small codes are
// padded with zeros: 1 gives 0x00000001.
std::string CodeText(uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return FourCcText(code) + " (" + hex + ")";
}

// The extension list: names, each followed by NUL, closed by an empty name.
std::vector<std::string> Extensions(const RecordBuffer& record) {
  using namespace file_type_record;
  // Each name moves the offset past its text and its NUL. With "aif", "aiff" and an empty name,
  // the offsets are 0, 4 and 9, and the list ends at 9. A name that fills the field to its last
  // byte takes the offset beyond the end; the loop test then stops before the remaining length is
  // computed, which would otherwise wrap.
  std::vector<std::string> names;
  std::size_t offset = 0;
  while (offset < kExtensionsBytes) {
    std::string name = record.Text(kExtensions + offset, kExtensionsBytes - offset);
    if (name.empty()) break;
    offset += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

void PrintType(int32_t index, const RecordBuffer& record) {
  using namespace file_type_record;
  std::cout << "type " << index << ": " << CodeText(record.Get<uint32_t>(kFileType)) << "\n";
  char flags[16];
  // Four digits are a minimum, not a limit: a flag above the low 16 bits widens the text to at
  // most ten characters, which still fits.
  std::snprintf(flags, sizeof flags, "0x%04X", record.Get<uint32_t>(kFlags));
  std::cout << "  flags:       " << flags << "\n"
            << "  long name:   " << record.Text(kLongName, kLongNameBytes) << "\n"
            << "  short name:  " << record.Text(kShortName, kShortNameBytes) << "\n"
            << "  extensions: ";
  // The label ends without a space because every name brings its own; a type with no extensions
  // leaves the label alone on the line.
  for (const std::string& name : Extensions(record)) std::cout << " " << name;
  std::cout << "\n"
            << "  field 556:   " << record.Get<int32_t>(kField556) << "\n"
            << "  importer:    " << CodeText(record.Get<uint32_t>(kImporterCode)) << "\n";
}

#if defined(_WIN32)
std::string Hex(const uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // Exactly enough for a space, two digits and the NUL. The first byte has no space, so 00 and
    // 1F give "00 1F".
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    text += digits;
  }
  return text;
}

void PrintResources(const Plugin& plugin) {
  struct Wanted {
    const wchar_t* type;
    const char* type_text;
    uint16_t id;
  };
  // Each type name is held twice: wide for the Windows lookup, narrow for standard output.
  static constexpr Wanted kWanted[] = {
      {L"IMPT", "IMPT", 1000}, {L"TYPE", "TYPE", 1000}, {L"TEXT", "TEXT", 10000}};
  const auto module = static_cast<HMODULE>(plugin.handle());
  // The lookup is made for US English, printed as 1033 (0x0409).
  const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  std::cout << "resources (language " << language << "):\n";
  for (const Wanted& wanted : kWanted) {
    std::cout << "  " << wanted.type_text << " " << wanted.id << ": ";
    HRSRC found = FindResourceExW(module, wanted.type, MAKEINTRESOURCEW(wanted.id), language);
    // Each step runs only if the one before it gave a handle, so the single null test below covers
    // all three. The bytes belong to the loaded module and need no release.
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
      std::cout << "missing\n";
      continue;
    }
    const DWORD size = SizeofResource(module, found);
    std::cout << Hex(static_cast<const uint8_t*>(bytes), size) << "\n";
  }
}
#else
// Has the same signature as the Windows version, so RunTypes can call it without a platform test.
void PrintResources(const Plugin&) {
  std::cout << "resources: none (the Linux build carries no Windows resources)\n";
}
#endif

int RunTypes(Plugin& plugin) {
  std::cout << "plug-in: " << plugin.path().string() << "\n";
  for (int32_t index = 0; index < kMaxTypes; ++index) {
    // A new record for each index keeps one type's fields from showing up in the next.
    RecordBuffer record(file_type_record::kSize);
    // The low 32 bits of param1 carry the index.
    const int32_t result =
        plugin.Call(kSelectorDescribeFileType, static_cast<intptr_t>(index), record.param());
    // This answer is the normal end of the list, so the command goes on to the resources. Any
    // other result but success ends it with a refusal, before they are printed.
    if (result == kResultNoMoreFileTypes) {
      std::cout << "index " << index << ": " << ResultName(result) << "\n";
      break;
    }
    if (result != kResultNoError) {
      return Refusal("types", "describe file type " + std::to_string(index) + " (selector 14)",
                     result);
    }
    PrintType(index, record);
  }
  PrintResources(plugin);
  return kExitSuccess;
}

}  // namespace

CommandRun DefineTypes(CLI::App& app) {
  app.footer(
      "Lists the file types the plug-in registers: selector 14 by index until it answers\n"
      "that there are no more. In the Windows build, also the IMPT, TYPE and TEXT\n"
      "resources the host reads from the library. Takes no arguments.");
  // With no options to keep alive, a plain function pointer is enough.
  return &RunTypes;
}

}  // namespace importhost
