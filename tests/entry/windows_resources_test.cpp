// What the host reads from the Windows DLL before it calls it: the
// registration resources, the version and manifest resources, and the export
// table. The Linux build has neither resources nor a PE export table.
#if defined(_WIN32)

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/plugin.h"

namespace aiff_test {
namespace {

// Checks the plug-in's loaded image in two ways: through the Win32 resource calls and by walking
// its PE headers in memory. PluginModule hands each helper and test the module of the shared
// plug-in instance, so nothing is loaded or freed here. ResourceBytes copies one resource for
// comparison, while Languages gathers languages through the AddLanguage callback. The export test
// uses neither helper and follows offsets from the module's base address.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

HMODULE PluginModule() { return static_cast<HMODULE>(Plugin::Shared().handle()); }

// The resource's bytes in the given language; `found` false when it is absent.
std::vector<uint8_t> ResourceBytes(const wchar_t* type, const wchar_t* name, WORD language,
                                   bool& found) {
  HMODULE module = PluginModule();
  // Cleared first, so both early returns report absence; an empty vector alone could also mean a
  // resource of zero bytes.
  found = false;
  HRSRC resource = FindResourceExW(module, type, name, language);
  if (resource == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (bytes == nullptr) return {};
  found = true;
  return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, resource));
}

// The last argument carries the address of the caller's vector; returning TRUE keeps the
// enumeration going to the next language.
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
  return TRUE;
}

// Every language in which the module carries the resource.
std::vector<WORD> Languages(const wchar_t* type, const wchar_t* name) {
  std::vector<WORD> languages;
  // The callback runs before this call returns, so passing the address of a local is valid. With
  // no such resource the vector stays empty.
  EnumResourceLanguagesW(PluginModule(), type, name, &AddLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

TEST(WindowsResourcesTest, RegistrationResourcesHoldTheirBytesInEnglishUs) {
  ASSERT_TRUE(Plugin::Shared().loaded());
  struct Case {
    const wchar_t* type;
    WORD id;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {L"IMPT", 1000, {0x00, 0x00, 0x43, 0x46, 0x49, 0x41}},
      {L"TYPE", 1000, {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
      {L"TEXT", 10000, {0x61, 0x69, 0x66, 0x00, 0x61, 0x69, 0x66, 0x66, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id);
    bool found = false;
    EXPECT_EQ(ResourceBytes(c.type, MAKEINTRESOURCEW(c.id), kEnglishUs, found), c.bytes);
    EXPECT_TRUE(found);
    // 1033 is the resource's only language.
    EXPECT_EQ(Languages(c.type, MAKEINTRESOURCEW(c.id)), std::vector<WORD>{kEnglishUs});
  }
}

TEST(WindowsResourcesTest, VersionAndManifest) {
  bool found = false;
  const std::vector<uint8_t> version =
      ResourceBytes(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), kEnglishUs, found);
  ASSERT_TRUE(found);
  // The string table "040904B0" and the translation (0x0409, 1200) as UTF-16.
  const std::u16string block = u"040904B0";
  const std::string text(version.begin(), version.end());
  // The length is explicit because every second byte of this ASCII text in UTF-16 is zero: 8 units
  // give 16 bytes.
  EXPECT_NE(text.find(std::string(reinterpret_cast<const char*>(block.data()), block.size() * 2)),
            std::string::npos);
  // Two little-endian words: 0x0409 is stored as 09 04, and 1200, which is 0x04B0, as B0 04.
  const uint8_t translation[] = {0x09, 0x04, 0xB0, 0x04};
  EXPECT_NE(text.find(std::string(reinterpret_cast<const char*>(translation), 4)),
            std::string::npos);

  const std::vector<uint8_t> manifest =
      ResourceBytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2), kEnglishUs, found);
  ASSERT_TRUE(found);
  const std::string xml(manifest.begin(), manifest.end());
  EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(xml.find("uiAccess=\"false\""), std::string::npos);
}

TEST(WindowsResourcesTest, ExportTableHoldsOnlyXImportEntry) {
  HMODULE module = PluginModule();
  ASSERT_NE(module, nullptr);
  // A module handle is the address where the image is mapped, so relative virtual addresses add to
  // it directly, without translation to file offsets.
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, base, sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, base + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  // The 64-bit header layout holds only for such an image; a 32-bit optional header places its
  // data directories elsewhere.
  ASSERT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  const IMAGE_DATA_DIRECTORY directory =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(directory.VirtualAddress, 0u);

  IMAGE_EXPORT_DIRECTORY exports;
  std::memcpy(&exports, base + directory.VirtualAddress, sizeof exports);
  EXPECT_EQ(exports.NumberOfFunctions, 1u);
  // Fatal on mismatch, since the code below reads the first name and ordinal entries.
  ASSERT_EQ(exports.NumberOfNames, 1u);
  uint32_t name_rva = 0;
  std::memcpy(&name_rva, base + exports.AddressOfNames, sizeof name_rva);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + name_rva), "xImportEntry");

  uint16_t ordinal = 0;
  std::memcpy(&ordinal, base + exports.AddressOfNameOrdinals, sizeof ordinal);
  uint32_t function_rva = 0;
  // The ordinal read above is a zero-based index into the table of 4-byte function addresses,
  // without the directory's ordinal base added.
  std::memcpy(&function_rva, base + exports.AddressOfFunctions + 4u * ordinal, sizeof function_rva);
  EXPECT_EQ(reinterpret_cast<const void*>(base + function_rva),
            reinterpret_cast<const void*>(GetProcAddress(module, "xImportEntry")));
}

}  // namespace
}  // namespace aiff_test

#endif  // _WIN32
