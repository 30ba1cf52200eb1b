// AiffFileContext: the per-file record that open creates, the host keeps in
// its private-data slot and hands back with every request for the file.
#pragma once

#include <cstdint>

#include "audio/audio_handler.h"
#include "host/host_file.h"

namespace aiff {

struct AiffFileContext {
  // The file's reader; null until get-info describes the audio.
  AudioHandler* audio_handler = nullptr;
  // Where the next sequential import starts, in sample frames.
  int64_t saved_position = 0;
  // The file object; null after close.
  host::HostFile* file = nullptr;
};

// The plug-in's read callback: reads raw frames from the context's file.
int32_t ReadContextFrames(void* context, AudioHandler* handler, int64_t start_frame,
                          uint32_t frame_count, uint8_t* destination, uint32_t* frames_read);

// Reads `frame_count` whole frames from `start_frame` on. 0, -1 when the seek
// failed, or the negative result of a failed read.
int32_t ReadRawFrames(host::HostFile& file, const AudioHandler& handler, int64_t start_frame,
                      uint32_t frame_count, uint8_t* destination, uint32_t* frames_read);

}  // namespace aiff
