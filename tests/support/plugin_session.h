// One file of the shared plug-in as the tests hold it: open (39) and get-info
// (37) at construction, imports (25, 30, 29), and dispose (9) at the end
// unless the test disposed of it. The session itself, and the per-channel
// buffers imports fill, are hostside's (tools/hostside).
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/plugin.h"
#include "support/records.h"

namespace aiff_test {

class PluginSession : public FileSession {
 public:
  // Opens `path` (selector 39) and, if that succeeds and `get_info` is set,
  // runs get-info (37) asking for `stream_index`. The results are in
  // open_result() and info_result().
  explicit PluginSession(const std::filesystem::path& path, int32_t stream_index = 0,
                         bool get_info = true);

  using FileSession::Import;
  // Selector 30 for `frame_count` frames; `position_field` receives what the
  // record's position field holds afterwards. The field starts as
  // `position_before`, so that a test can see whether it was written.
  int32_t ImportSequential(uint32_t frame_count, const ChannelBuffers& buffers,
                           int64_t* position_field = nullptr,
                           int64_t position_before = -777) const {
    return FileSession::ImportSequential(frame_count, buffers.pointers(), position_before,
                                         position_field);
  }
};

}  // namespace aiff_test
