// What importhost reads of a file's header itself, apart from the plug-in:
// the FORM type and the COMM fields, to name the container and the AIFF-C
// compression in messages and JSON, and to say why the plug-in refused a
// file. It trusts no field: sizes are checked against the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace importhost {

struct HeaderFields {
  bool form = false;       // the file begins with a FORM chunk header
  uint32_t form_type = 0;  // "AIFF", "AIFC" or anything else
  bool comm = false;       // a COMM chunk with the 18 bytes of the AIFF fields
  int16_t channels = 0;
  uint32_t frames = 0;
  int16_t sample_size = 0;  // bits
  // AIFF-C: the compression type, when COMM holds one, and its name.
  std::optional<uint32_t> compression;
  std::string compression_name;
};

// Reads the header of the file at `path`; what cannot be read stays unset.
HeaderFields ReadHeaderFields(const std::filesystem::path& path);

// "AIFF", "AIFC", another FORM type's four characters, or "" for a file
// that is not a FORM file.
std::string ContainerName(const HeaderFields& header);

// The width of one stored sample in bytes as the plug-in reads it: whole
// bytes of the sample size, 4 for fl32; none for a compression it does not
// read, or without a COMM chunk.
std::optional<uint32_t> BytesPerSample(const HeaderFields& header);

// What a compression type is, for the common ones ("ulaw": "8-bit mu-law
// (G.711)"); "" for others.
std::string CompressionDescription(uint32_t compression);

// "'sowt' (16-bit little-endian PCM)", or with the file's own name for a
// type this table does not know.
std::string CompressionText(const HeaderFields& header);

// Why the plug-in could not have described the file, as far as the header
// shows ("it does not begin with a FORM chunk"); "" when the header looks
// readable.
std::string HeaderProblem(const HeaderFields& header);

}  // namespace importhost
