// sf_decode IN OUT: decodes IN with libsndfile into 32-bit floats, normalised
// (sf_readf_float with SFC_SET_NORM_FLOAT on), and writes them to OUT
// interleaved, in the machine's byte order. Prints "frames channels rate
// format" (format in hex, libsndfile's SF_FORMAT value) on stdout. Exits with
// 1 and libsndfile's message on stderr when the file cannot be read.
//
// It is a program of its own so that aiff_tests needs no libsndfile: the peer
// tests run it like the other tools.
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sf_decode IN OUT\n");
    return 2;
  }
  SF_INFO info = {};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "sf_decode: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "sf_decode: cannot create %s\n", argv[2]);
    sf_close(file);
    return 1;
  }
  constexpr sf_count_t kChunkFrames = 4096;
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(info.channels));
  sf_count_t total = 0;
  for (;;) {
    const sf_count_t frames = sf_readf_float(file, chunk.data(), kChunkFrames);
    if (frames <= 0) break;
    const auto samples = static_cast<size_t>(frames) * static_cast<size_t>(info.channels);
    if (std::fwrite(chunk.data(), sizeof(float), samples, out) != samples) {
      std::fprintf(stderr, "sf_decode: cannot write %s\n", argv[2]);
      std::fclose(out);
      sf_close(file);
      return 1;
    }
    total += frames;
  }
  const int error = sf_error(file);
  std::fclose(out);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) {
    std::fprintf(stderr, "sf_decode: %s: %s\n", argv[1], sf_error_number(error));
    return 1;
  }
  std::printf("%lld %d %d %x\n", static_cast<long long>(total), info.channels, info.samplerate,
              static_cast<unsigned>(info.format));
  return 0;
}
