// Selectors 25 (import), 30 (sequential import) and 29 (reset the sequential
// position), and the read callback that get-info gives every AudioHandler.
#pragma once

#include <cstdint>

namespace aiff {

class AudioHandler;
namespace host {
class HostFile;
}

int32_t ImportAudioRequest(void* import_record);
int32_t ImportAudioSequential(void* import_record);
int32_t ResetAudioPosition(void* import_record);

// The plug-in's read callback: reads raw frames from the context's file.
int32_t ReadContextFrames(void* context, AudioHandler* handler, int64_t start_frame,
                          uint32_t frame_count, uint8_t* destination, uint32_t* frames_read);

// Reads `frame_count` whole frames from `start_frame` on. 0, -1 when the seek
// failed, or the negative result of a failed read.
int32_t ReadRawFrames(host::HostFile& file, const AudioHandler& handler, int64_t start_frame,
                      uint32_t frame_count, uint8_t* destination, uint32_t* frames_read);

}  // namespace aiff
