// Selector 14: the file-type description the host registers the plug-in by.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "foundation_control/control.h"
#include "support/plugin.h"
#include "support/records.h"

namespace aiff_test {
namespace {

namespace ft = file_type_record;
constexpr std::size_t kRecordBytes = ft::kSize;
// The 9-byte extension list "aif", NUL, "aiff", NUL.
constexpr std::size_t kExtensionListBytes = 9;

constexpr char kLongNameKey[] = "$$$/Vorsa/Importers/Sondrel/Name";
constexpr char kShortNameKey[] = "$$$/Vorsa/Importers/Sondrel/ShortName";

// The bytes the plug-in may write: the codes and flags, the two names and the
// 9-byte extension list, and the two fixed fields at 556 and 560.
const std::vector<ByteRange> kWritten = {{ft::kFileType, ft::kFlags + 4},
                                         {ft::kLongName, ft::kExtensions + kExtensionListBytes},
                                         {ft::kField556, ft::kEnd}};

// Removes the test's translations again, whatever the test's outcome.
struct TranslationGuard {
  ~TranslationGuard() { foundation_control::ClearTranslations(); }
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

// A field of `size` bytes that holds `text` and NUL padding.
std::vector<uint8_t> Field(const std::string& text, std::size_t size) {
  std::vector<uint8_t> field(size, 0);
  for (std::size_t i = 0; i < text.size() && i < size; ++i) {
    field[i] = static_cast<uint8_t>(text[i]);
  }
  return field;
}

int32_t Describe(intptr_t index, RecordBuffer& record) {
  return Plugin::Shared().Call(kSelectorDescribeFileType, index, record.param());
}

TEST(FileTypeTest, IndexZeroDescribesAiff) {
  foundation_control::ClearTranslations();
  RecordBuffer record = RecordBuffer::Pattern(kRecordBytes);
  const RecordBuffer before = record;

  ASSERT_EQ(Describe(0, record), kNoError);

  EXPECT_EQ(record.Bytes(ft::kFileType, 4), Bytes({0x46, 0x46, 0x49, 0x41}));  // 'AIFF'
  EXPECT_EQ(record.Get<uint32_t>(ft::kFlags), 0xE004u);
  EXPECT_EQ(record.Bytes(ft::kLongName, ft::kLongNameBytes),
            Field("Macintosh Audio AIFF", ft::kLongNameBytes));
  EXPECT_EQ(record.Bytes(ft::kShortName, ft::kShortNameBytes),
            Field("Audio Interchange", ft::kShortNameBytes));
  EXPECT_EQ(record.Bytes(ft::kExtensions, kExtensionListBytes),
            Bytes({'a', 'i', 'f', 0, 'a', 'i', 'f', 'f', 0}));
  EXPECT_EQ(record.Get<int32_t>(ft::kField556), 1);
  EXPECT_EQ(record.Bytes(ft::kImporterCode, 4), Bytes({0x43, 0x46, 0x49, 0x41}));  // 'AIFC'
  // Bytes 8..11, the extension field after its ninth byte and everything from
  // 564 on keep the host's values.
  EXPECT_TRUE(OnlyChangedWithin(before, record, kWritten));
  EXPECT_EQ(record.Bytes(ft::kFlags + 4, 4), before.Bytes(ft::kFlags + 4, 4));
  constexpr std::size_t kAfterList = ft::kExtensions + kExtensionListBytes;
  EXPECT_EQ(record.Bytes(kAfterList, ft::kField556 - kAfterList),
            before.Bytes(kAfterList, ft::kField556 - kAfterList));
}

TEST(FileTypeTest, LocalizedNamesAreCopiedIntoTheirBoundedFields) {
  TranslationGuard guard;
  struct Case {
    const char* label;
    std::u16string long_name;
    std::u16string short_name;
    std::string long_field;   // the expected text of the 256-byte field
    std::string short_field;  // and of the 32-byte field
  };
  // The field sizes and one byte either side of them; empty texts; a text with
  // a NUL inside, which ends the copy; and non-ASCII text, which arrives as the
  // foundation's 8-bit (UTF-8) conversion.
  const std::array<Case, 7> cases = {{
      {"300 and 40 units", std::u16string(300, u'L'), std::u16string(40, u's'),
       std::string(256, 'L'), std::string(32, 's')},
      {"exactly 256 and 32", std::u16string(256, u'L'), std::u16string(32, u's'),
       std::string(256, 'L'), std::string(32, 's')},
      {"255 and 31", std::u16string(255, u'L'), std::u16string(31, u's'), std::string(255, 'L'),
       std::string(31, 's')},
      {"both empty", u"", u"", "", ""},
      {"NUL inside", std::u16string(u"ab\0cd", 5), std::u16string(u"x\0y", 3), "ab", "x"},
      {"non-ASCII", u"Gr\u00f6\u00dfe", u"\u00e9t\u00e9",
       "Gr\xc3\xb6\xc3\x9f"
       "e",
       "\xc3\xa9t\xc3\xa9"},
      {"long name only", std::u16string(300, u'L'), u"", std::string(256, 'L'), ""},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    foundation_control::SetTranslation(kLongNameKey, c.long_name);
    foundation_control::SetTranslation(kShortNameKey, c.short_name);
    RecordBuffer record = RecordBuffer::Pattern(kRecordBytes);
    const RecordBuffer before = record;

    ASSERT_EQ(Describe(0, record), kNoError);

    EXPECT_EQ(record.Bytes(ft::kLongName, ft::kLongNameBytes),
              Field(c.long_field, ft::kLongNameBytes));
    EXPECT_EQ(record.Bytes(ft::kShortName, ft::kShortNameBytes),
              Field(c.short_field, ft::kShortNameBytes));
    EXPECT_EQ(record.Bytes(ft::kExtensions, kExtensionListBytes),
              Bytes({'a', 'i', 'f', 0, 'a', 'i', 'f', 'f', 0}));
    EXPECT_TRUE(OnlyChangedWithin(before, record, kWritten));
  }
}

TEST(FileTypeTest, IndexIsTheLowHalfOfParam1) {
  struct Case {
    uint64_t param1;
    int32_t result;
  };
  // Only the low 32 bits count: upper bits never turn 0 into "no more" nor 1
  // into 0, and -1 and INT32_MIN are not 0 either.
  const std::array<Case, 8> cases = {{
      {0x0000000000000000, kNoError},
      {0x0000000100000000, kNoError},
      {0xFFFFFFFF00000000, kNoError},
      {0x0000000000000001, kNoMoreFileTypes},
      {0x0000000100000001, kNoMoreFileTypes},
      {0x00000000FFFFFFFF, kNoMoreFileTypes},  // -1
      {0xFFFFFFFFFFFFFFFF, kNoMoreFileTypes},  // -1
      {0x0000000080000000, kNoMoreFileTypes},  // INT32_MIN
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "param1 0x" << std::hex << c.param1);
    RecordBuffer record = RecordBuffer::Pattern(kRecordBytes);
    const RecordBuffer before = record;
    ASSERT_EQ(Describe(static_cast<intptr_t>(c.param1), record), c.result);
    if (c.result == kNoMoreFileTypes) {
      EXPECT_EQ(ChangedRanges(before, record), std::vector<ByteRange>{});
    } else {
      EXPECT_EQ(record.Bytes(ft::kFileType, 4), Bytes({0x46, 0x46, 0x49, 0x41}));
    }
  }
}

TEST(FileTypeTest, NullRecordWritesNothingAndEndsTheList) {
  EXPECT_EQ(Plugin::Shared().Call(kSelectorDescribeFileType, 0, 0), kNoMoreFileTypes);
}

}  // namespace
}  // namespace aiff_test
