// PNG encoding through stb_image_write, kept to one file so that its
// implementation is compiled once.
#pragma once

#include <cstdint>
#include <vector>

namespace importhost {

// An 8-bit RGB picture, rows top to bottom, as a PNG file's bytes; empty if
// the encoder fails.
std::vector<uint8_t> EncodePngRgb(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace importhost
