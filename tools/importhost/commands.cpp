/*
 * Holds the table that ties each command's name and help line to the function declaring its
 * options, and hands it out as a read-only view.
 */
#include "commands.h"

namespace importhost {

std::span<const CommandEntry> Commands() {
  // Static storage keeps the returned span valid after the call. The third field is uses_plugin:
  // only sample has false there, so it runs without the plug-in being loaded.
  static constexpr CommandEntry kCommands[] = {
      {"convert", "import FILE into a 32-bit float WAV or raw f32le file (OUT - is stdout)", true,
       &DefineConvert},
      {"info", "describe the audio of each FILE: rate, channels, frames, sample format", true,
       &DefineInfo},
      {"sample", "write a sample AIFF: N seconds (default 3) of 440/660 Hz tones", false,
       &DefineSample},
      {"scan",
       "will these files import? every AIFF under each PATH through the plug-in, on all "
       "cores, with a summary, JSON Lines or an HTML report",
       true, &DefineScan},
      {"stats", "level figures of FILE as sox's stats gives them: peak, RMS, DC offset, clipping",
       true, &DefineStats},
      {"trim", "write frames [N, N+M) of SRC to DST (default: all)", true, &DefineTrim},
      {"types", "list the file types the plug-in registers, and its resources", true, &DefineTypes},
      {"waveform", "draw FILE (or frames [N, N+M) of it) as a PNG waveform, one lane per channel",
       true, &DefineWaveform},
  };
  return kCommands;
}

}  // namespace importhost
