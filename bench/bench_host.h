// The benchmark as a host: loads the plug-in by path and drives it through
// xImportEntry with hostside's records and file session (tools/hostside).
#pragma once

#include <cstdint>
#include <filesystem>

#include "hostside/plugin.h"
#include "hostside/records.h"
#include "hostside/session.h"

namespace aiff_bench {

// The plug-in, loaded and started (selector 0); throws when it cannot be
// loaded.
class PluginLibrary : public hostside::Plugin {
 public:
  explicit PluginLibrary(const std::filesystem::path& path);

  // The plug-in beside this executable.
  static std::filesystem::path DefaultPath();
};

// One file as the host holds it: open (39) and get-info (37) at
// construction, dispose (9) at destruction. Throws when either fails.
class PluginFile : public hostside::FileSession {
 public:
  PluginFile(const PluginLibrary& plugin, const std::filesystem::path& path,
             int32_t stream_index = 0);
};

// One import record for a file's requests, made once and changed in place for
// each, as a host importing in a loop keeps it: no allocation on the host's
// side is timed with the plug-in.
class ImportLoop {
 public:
  ImportLoop(const hostside::FileSession& file, float* const* buffers);

  // Selector 25 from `position`.
  int32_t Import(int64_t position, uint32_t frames);
  // Selector 30.
  int32_t ImportSequential(uint32_t frames);

 private:
  const hostside::Plugin& plugin_;
  hostside::RecordBuffer record_;
};

// Selector 44: a trimmed copy of frames [start, start + count) of `source`.
int32_t TrimFile(const PluginLibrary& plugin, const std::filesystem::path& source,
                 const std::filesystem::path& destination, uint32_t start, uint32_t count);

}  // namespace aiff_bench
