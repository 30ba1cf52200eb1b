// xImportEntry's dispatch as the host sees it: the selectors answered in the
// entry itself and every selector the plug-in does not handle.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/plugin.h"
#include "support/records.h"

namespace aiff_test {
namespace {

constexpr std::size_t kRecordBytes = kRoomyRecordSize;

// Every selector up to 44 without a handler, the first ones past the table,
// and numbers that would alias a handled selector if the entry looked at
// fewer than 32 bits (0x10E ends in 14, 0x10000 in 0) or took the selector as
// signed (-1, INT32_MIN).
constexpr uint32_t kUnhandledSelectors[] = {
    1,  2,  3,  4,  5,  6,   7,    10,    11,      12,         13,         15,        16, 17,
    18, 19, 20, 21, 22, 23,  24,   26,    27,      31,         32,         33,        34, 35,
    38, 40, 41, 42, 45, 100, 1000, 0x10E, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

TEST(EntryDispatchTest, UnhandledSelectorsAnswerThreeAndTouchNothing) {
  Plugin& plugin = Plugin::Shared();
  for (uint32_t selector : kUnhandledSelectors) {
    SCOPED_TRACE(testing::Message() << "selector " << selector);
    RecordBuffer first = RecordBuffer::Pattern(kRecordBytes);
    RecordBuffer second = RecordBuffer::Pattern(kRecordBytes);
    const RecordBuffer first_before = first;
    const RecordBuffer second_before = second;
    EXPECT_EQ(plugin.Call(selector, first.param(), second.param()), kUnsupportedSelector);
    EXPECT_EQ(ChangedRanges(first_before, first), std::vector<ByteRange>{});
    EXPECT_EQ(ChangedRanges(second_before, second), std::vector<ByteRange>{});
    EXPECT_EQ(plugin.Call(selector, 0, 0), kUnsupportedSelector);
  }
}

TEST(EntryDispatchTest, StartupWritesItsThreeFieldsAndAnswers400) {
  Plugin& plugin = Plugin::Shared();
  RecordBuffer startup = RecordBuffer::Pattern(256);
  RecordBuffer other = RecordBuffer::Pattern(256);
  const RecordBuffer startup_before = startup;
  const RecordBuffer other_before = other;

  // A second startup has the same effect: the plug-in keeps no state from it.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(testing::Message() << "call " << call);
    EXPECT_EQ(plugin.Call(kSelectorStartup, startup.param(), other.param()), kResultStartup);
    EXPECT_EQ(startup.Get<int32_t>(startup_record::kField52), 5);
    EXPECT_EQ(startup.Get<int32_t>(startup_record::kField68), 1);
    EXPECT_EQ(startup.Get<int32_t>(startup_record::kField72), 1);
    EXPECT_EQ(ChangedRanges(startup_before, startup),
              (std::vector<ByteRange>{{startup_record::kField52, startup_record::kField52 + 4},
                                      {startup_record::kField68, startup_record::kEnd}}));
    EXPECT_EQ(ChangedRanges(other_before, other), std::vector<ByteRange>{});
  }
  // Without a record: nothing to write, the same answer.
  EXPECT_EQ(plugin.Call(kSelectorStartup, 0, 0), kResultStartup);
}

TEST(EntryDispatchTest, FixedAnswersOfSelectors28And36) {
  Plugin& plugin = Plugin::Shared();
  EXPECT_EQ(plugin.Call(kSelectorQuery28, nullptr, 0, 0), kResultQuery28);
  EXPECT_EQ(plugin.Call(kSelectorQuery36, nullptr, 0, 0), kResultQuery36);

  RecordBuffer first = RecordBuffer::Pattern(kRecordBytes);
  RecordBuffer second = RecordBuffer::Pattern(kRecordBytes);
  const RecordBuffer before = first;
  EXPECT_EQ(plugin.Call(kSelectorQuery28, first.param(), second.param()), kResultQuery28);
  EXPECT_EQ(plugin.Call(kSelectorQuery36, first.param(), second.param()), kResultQuery36);
  EXPECT_EQ(ChangedRanges(before, first), std::vector<ByteRange>{});
  EXPECT_EQ(ChangedRanges(before, second), std::vector<ByteRange>{});
}

}  // namespace
}  // namespace aiff_test
