// Load and unload of the plug-in library: the module object that the library
// holds from load to unload is created once and released once.
//
// The process-wide plug-in stays loaded for the other tests, and a second load
// of the same file would only count up the loader's reference to it. So each
// load here is of a copy under another name, which the loader treats as a
// library of its own; its foundation library is the one already loaded.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation_control/control.h"
#include "support/plugin.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

TEST(ModuleLifetimeTest, LoadCreatesTheModuleAndUnloadReleasesItOnce) {
  // Make sure the foundation is loaded by the shared instance, so that its
  // counters outlive the copy.
  ASSERT_TRUE(Plugin::Shared().loaded());
  const std::filesystem::path source = Plugin::DefaultPath();

  // Twice, each time from a copy of its own: nothing of the first load's
  // module may linger into the second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::filesystem::path copy =
        TempPath("copy" + std::to_string(round) + source.extension().string());
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);

    const foundation_control::Counters before = foundation_control::GetCounters();
    Plugin plugin(copy);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const foundation_control::Counters loaded = foundation_control::GetCounters();
    EXPECT_EQ(loaded.modules_created, before.modules_created + 1);
    EXPECT_EQ(loaded.modules_destroyed, before.modules_destroyed);
    EXPECT_EQ(loaded.allocator_disposals, before.allocator_disposals);

    // The copy answers like the plug-in.
    EXPECT_EQ(plugin.Call(28), 100);

    ASSERT_TRUE(plugin.Unload());
    const foundation_control::Counters unloaded = foundation_control::GetCounters();
    EXPECT_EQ(unloaded.modules_created, loaded.modules_created);
    EXPECT_EQ(unloaded.modules_destroyed, loaded.modules_destroyed + 1);
    EXPECT_EQ(unloaded.allocator_disposals, loaded.allocator_disposals + 1);
    EXPECT_EQ(unloaded.allocator_last_dispose_bytes, 4);
  }
}

}  // namespace
}  // namespace aiff_test
