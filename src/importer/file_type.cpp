// Selector 14: the one file type the plug-in registers, AIFF (AIFF-C files
// are read under it too).
//
// FileTypeRecord (param2), little-endian; only these bytes are written:
//     0  u32        file type code 'AIFF'
//     4  u32        flags 0xE004
//    12  256 bytes  long name, NUL-padded; not terminated when it fills the field
//   268  32 bytes   short name, likewise
//   300  9 bytes    extension list "aif\0aiff\0"; the host's bytes after it stay
//   556  i32        1
//   560  u32        importer code 'AIFC', as in the IMPT resource
// Bytes 8..11, 309..555 and 564 on are the host's and are left alone.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/four_cc.h"
#include "common/results.h"
#include "host/host_text.h"
#include "host/record_access.h"
#include "importer/file_type.h"

namespace aiff {
namespace {

constexpr std::size_t kFileTypeOffset = 0;
constexpr std::size_t kFlagsOffset = 4;
constexpr std::size_t kLongNameOffset = 12;
constexpr std::size_t kLongNameBytes = 256;
constexpr std::size_t kShortNameOffset = 268;
constexpr std::size_t kShortNameBytes = 32;
constexpr std::size_t kExtensionsOffset = 300;
constexpr std::size_t kField556Offset = 556;
constexpr std::size_t kImporterCodeOffset = 560;

// Four-character codes; host records hold them little-endian, so their
// characters appear reversed there.
constexpr uint32_t kFileTypeCode = FourCC("AIFF");
constexpr uint32_t kImporterCode = FourCC("AIFC");
// Bits 2, 13, 14 and 15; their meaning is the host's.
constexpr uint32_t kFileTypeFlags = 0xE004;
constexpr int32_t kField556Value = 1;

constexpr char kLongNameKey[] = "$$$/Vorsa/Importers/Sondrel/Name=Macintosh Audio AIFF";
constexpr char kShortNameKey[] = "$$$/Vorsa/Importers/Sondrel/ShortName=Audio Interchange";

// Copies `text` up to its first NUL, at most `field_bytes` bytes, and fills
// the rest of the field with NUL; a text that fills the field has no NUL.
void CopyBounded(void* record, std::size_t offset, std::size_t field_bytes,
                 const std::string& text) {
  const std::size_t length = std::min({text.find('\0'), text.size(), field_bytes});
  unsigned char* field = static_cast<unsigned char*>(record) + offset;
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, field_bytes - length);
}

}  // namespace

// Describes file type `index` into `file_type_record`. Index 0 is AIFF: the
// record gets its codes, flags, localized long and short names and the
// extension list, and the result is ResultNoError. Any other index, and a null
// record, give ResultNoMoreFileTypes with nothing written. The texts are
// gathered before the first store, so a failed allocation (which the entry
// point reports as ResultOutOfMemory) leaves the record untouched.
int32_t DescribeFileType(int32_t index, void* file_type_record) {
  if (index != 0 || file_type_record == nullptr) return ResultNoMoreFileTypes;

  const std::string long_name = host::LocalizedText(kLongNameKey);
  const std::string short_name = host::LocalizedText(kShortNameKey);
  // Each extension followed by its NUL; the host's list ends at an empty name.
  std::string extensions;
  extensions.append("aif");
  extensions.push_back('\0');
  extensions.append("aiff");
  extensions.push_back('\0');

  host::Store<uint32_t>(file_type_record, kFileTypeOffset, kFileTypeCode);
  CopyBounded(file_type_record, kLongNameOffset, kLongNameBytes, long_name);
  CopyBounded(file_type_record, kShortNameOffset, kShortNameBytes, short_name);
  std::memcpy(static_cast<unsigned char*>(file_type_record) + kExtensionsOffset, extensions.data(),
              extensions.size());
  host::Store<uint32_t>(file_type_record, kFlagsOffset, kFileTypeFlags);
  host::Store<int32_t>(file_type_record, kField556Offset, kField556Value);
  host::Store<uint32_t>(file_type_record, kImporterCodeOffset, kImporterCode);
  return ResultNoError;
}

}  // namespace aiff
