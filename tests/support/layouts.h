// File layouts of the import tests: a channel count and a sample width, and
// which of the host's descriptions of the file is read: every channel, or
// the mono stream of one (with the multiple-sequences feature on). Their
// files, and what imports of them must deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "support/bytes.h"
#include "support/expected_samples.h"
#include "support/temp_dir.h"

namespace aiff_test {

struct Layout {
  const char* name;
  int16_t channels;
  int16_t bits;    // 1 to 32 bits: MakePcmFile's samples; wider: silence
  int32_t stream;  // -1: every channel; else the mono stream of that channel

  uint32_t file_channels() const { return static_cast<uint32_t>(channels); }
  uint32_t frame_bytes() const { return file_channels() * static_cast<uint32_t>((bits + 7) / 8); }
  bool mono_stream() const { return stream >= 0; }
  // The stream index get-info asks for.
  int32_t stream_index() const { return stream < 0 ? 0 : stream; }
  // The file channel of the host's first buffer.
  uint32_t first_channel() const { return stream < 0 ? 0 : static_cast<uint32_t>(stream); }
};

// Writes a file of the layout, `frames` frames long, named after it:
// MakePcmFile's signal, or for samples wider than 32 bits a ramp of bytes.
inline std::filesystem::path WriteLayout(const Layout& layout, uint32_t frames) {
  const std::filesystem::path path = TempPath(std::string(layout.name) + ".aif");
  if (layout.bits <= 32) {
    aiffwriter::WriteFile(path,
                          aiffwriter::MakePcmFile(layout.channels, frames, layout.bits, 48000.0));
  } else {
    aiffwriter::WriteFile(path, aiffwriter::AiffBuilder()
                                    .Comm(layout.channels, frames, layout.bits, 48000.0)
                                    .Ssnd(Ramp(std::size_t{frames} * layout.frame_bytes()))
                                    .Build());
  }
  return path;
}

// What imports of WriteLayout's file deliver, interleaved: its samples, or
// silence for samples wider than 32 bits, which have no conversion.
inline std::vector<uint32_t> LayoutBits(const Layout& layout, uint32_t frames) {
  if (layout.bits > 32) {
    return std::vector<uint32_t>(std::size_t{layout.file_channels()} * frames, 0u);
  }
  return PcmFileBits(layout.file_channels(), frames, layout.bits);
}

}  // namespace aiff_test
