// AiffFileContext: the per-file record that open creates, the host keeps in
// its private-data slot and hands back with every request for the file.
#pragma once

#include <cstdint>

#include "audio/audio_handler.h"
#include "host/host_file.h"

namespace aiff {

// On cache lines of its own (the position of sequential imports changes with
// every request).
struct alignas(64) AiffFileContext {
  // The file's reader; null until get-info describes the audio.
  AudioHandler* audio_handler = nullptr;
  // Where the next sequential import starts, in sample frames.
  int64_t saved_position = 0;
  // The file object; null after close.
  host::HostFile* file = nullptr;
};

}  // namespace aiff
