#include "host.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef AIFF_PLUGIN_FILE_NAME
#error "AIFF_PLUGIN_FILE_NAME must name the plug-in's file"
#endif

namespace importhost {

std::string ResultName(int32_t result) {
  struct Name {
    int32_t code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0, "ResultNoError"},
      {1, "ResultInvalidRequest"},
      {2, "ResultBadFile"},
      {3, "ResultUnsupportedSelector"},
      {4, "ResultOutOfMemory"},
      {18, "ResultMoreStreams"},
      {19, "ResultLastStream"},
      {20, "ResultCannotTrim"},
      {22, "ResultWriteFailed"},
      {29, "ResultHeaderReadFailed"},
      {30, "ResultUnsupportedCompression"},
      {31, "ResultSourceOpenFailed"},
      {38, "ResultNoFramesRead"},
      {100, "selector-28 answer"},
      {101, "selector-36 answer"},
      {301, "ResultNoMoreFileTypes"},
      {400, "startup answer"},
  };
  const std::string code = " (" + std::to_string(result) + ")";
  for (const Name& name : kNames) {
    if (name.code == result) return name.name + code;
  }
  if (result < 0) return "file-layer failure" + code;
  return "unknown result" + code;
}

std::string FourCcText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text.push_back(c);
  }
  return text;
}

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    const unsigned char lead = byte(i);
    uint32_t point = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length > 1) {
      if (i + length > utf8.size()) {
        length = 1;
      } else {
        point = lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
          if ((byte(i + k) & 0xC0) != 0x80) {
            point = 0xFFFD;
            length = 1;
            break;
          }
          point = (point << 6) | (byte(i + k) & 0x3Fu);
        }
      }
    }
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    uint32_t point = utf16[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      ++i;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    if (point < 0x80) {
      out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return out;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(ToUtf16(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

std::filesystem::path Plugin::DefaultPath() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path() / AIFF_PLUGIN_FILE_NAME;
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / AIFF_PLUGIN_FILE_NAME;
#endif
}

Plugin::~Plugin() {
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

bool Plugin::Load(const std::filesystem::path& path, std::string& error) {
  path_ = path;
#if defined(_WIN32)
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path.string() + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  handle_ = module;
  FARPROC entry = GetProcAddress(module, "xImportEntry");
  if (entry == nullptr) {
    error = path.string() + " has no export xImportEntry";
    return false;
  }
  entry_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(entry));
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error = std::string("cannot load ") + dlerror();
    return false;
  }
  void* entry = dlsym(handle_, "xImportEntry");
  if (entry == nullptr) {
    error = path.string() + " has no export xImportEntry";
    return false;
  }
  entry_ = reinterpret_cast<Entry>(entry);
#endif
  return true;
}

int32_t Plugin::Call(uint32_t selector, intptr_t param1, intptr_t param2) {
  return entry_(static_cast<int32_t>(selector), std_parms_.data(), param1, param2);
}

int32_t Plugin::Startup() {
  Record record(startup_record::kSize);
  return Call(kSelectorStartup, record.param(), 0);
}

namespace {

std::vector<Command>& CommandTable() {
  static std::vector<Command> table;
  return table;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { CommandTable().push_back(command); }

std::vector<Command> Commands() {
  std::vector<Command> commands = CommandTable();
  std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) {
    return std::string(a.name) < std::string(b.name);
  });
  return commands;
}

int UsageError(const Command& command, const std::string& message) {
  std::cerr << "importhost: " << command.name << ": " << message << "\n"
            << "usage: importhost [--plugin PATH] " << command.name
            << (*command.arguments != '\0' ? " " : "") << command.arguments << "\n";
  return kExitUsage;
}

int Refused(const std::string& what, int32_t result) {
  std::cerr << "importhost: " << what << ": " << ResultName(result) << "\n";
  return kExitRefused;
}

}  // namespace importhost
