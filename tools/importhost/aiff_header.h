// What importhost reads of a file's header itself, apart from the plug-in:
// the FORM type and the COMM fields, by the rules the plug-in reads them
// (the form type from bytes 8..11 whatever bytes 0..3 hold; the first COMM
// chunk of the walk from byte 12, found only when 32 bytes of the file
// remain from its first byte or it ends the file whole; an AIFF-C
// compression type from the 4 bytes after the rate even when the chunk is
// shorter than 22 bytes). What it reads describes a file only where it
// agrees with what the plug-in reported (Agrees()); otherwise it only
// explains why the plug-in refused one. It trusts no field: sizes are
// checked against the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace importhost {

struct HeaderFields {
  bool form = false;         // bytes 0..3 are "FORM"
  uint32_t id = 0;           // bytes 0..3, whatever they hold
  bool form_header = false;  // the file holds the 12 bytes of a FORM header
  uint32_t form_type = 0;    // bytes 8..11: "AIFF", "AIFC" or anything else
  bool comm = false;         // a COMM chunk with the 18 bytes of the AIFF fields
  uint32_t comm_size = 0;    // its size field
  int16_t channels = 0;
  uint32_t frames = 0;
  int16_t sample_size = 0;  // bits
  // AIFF-C with a COMM chunk longer than 18 bytes: the compression type, and
  // the name the chunk gives it.
  std::optional<uint32_t> compression;
  std::string compression_name;
  bool ssnd = false;  // a chunk walk from byte 12 meets an SSND chunk's header
};

// The 32-bit value stored big-endian at `bytes`, as AIFF stores its fields.
uint32_t Big32(const uint8_t* bytes);

// Reads the header of the file at `path`; what cannot be read stays unset.
HeaderFields ReadHeaderFields(const std::filesystem::path& path);

// "AIFF", "AIFC", another FORM type's four characters, or "" for a file
// that is not a FORM file.
std::string ContainerName(const HeaderFields& header);

// The width of one stored sample in bytes as the plug-in reads it: whole
// bytes of the sample size, 4 for fl32; none for a compression it does not
// read, or without a COMM chunk.
std::optional<uint32_t> BytesPerSample(const HeaderFields& header);

// The sample format code the plug-in describes a file with this header by
// (hostside's kFormat...), or none for a header it refuses.
std::optional<uint32_t> ExpectedFormat(const HeaderFields& header);

// Whether this reading of the header is the plug-in's own: it leads to the
// sample format code the plug-in described the file with.
bool Agrees(const HeaderFields& header, uint32_t described_format);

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
