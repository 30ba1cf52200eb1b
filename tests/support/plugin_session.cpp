/*
 * Sets the dispose ending before opening, so that the early return after a failed open keeps it.
 */
#include "support/plugin_session.h"

namespace aiff_test {

PluginSession::PluginSession(const std::filesystem::path& path, int32_t stream_index, bool get_info)
    : FileSession(Plugin::Shared(), path) {
  set_ending(Ending::kDispose);
  if (Open() != kResultNoError || !get_info) return;
  GetInfo(stream_index);
}

}  // namespace aiff_test
