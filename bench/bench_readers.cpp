/*
 * Reads sample bytes and passes them to a conversion kernel in two ways. ReadAndConvert streams a
 * run of frames from a descriptor, and ConvertIntoRequests spreads them over request-sized
 * buffers. WholeBlockReader answers requests at any position from one held block and goes to the
 * file only when a frame is not in it. Both read whole frames and take at most 8 channels, the
 * size of their pointer arrays.
 */
#include "bench_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace aiff_bench {

int OpenOrThrow(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return fd;
}

bool ReadFully(int fd, uint8_t* data, std::size_t bytes) {
  for (std::size_t got = 0; got < bytes;) {
    const ssize_t n = ::read(fd, data + got, bytes - got);
    // The end of the file counts as failure too, so callers must ask only for bytes that exist.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

FoundationFile::FoundationFile(const std::filesystem::path& path) {
  const std::u16string units = path.u16string();
  open_ = file_.Create(Tarn::UString(units.begin(), units.end()), Tarn::kFileAccessRead,
                       Tarn::kFileShareRead, Tarn::kFileOpenExisting, Tarn::kFileAttributeNormal,
                       false) >= 0;
}

bool FoundationFile::ReadAt(uint64_t position, uint8_t* data, uint32_t count) {
  uint32_t got = 0;
  // The file pointer is set on every call, so reads may come in any order; a short read is a
  // failure.
  return file_.SetFilePointer(static_cast<int64_t>(position), Tarn::kFilePointerBegin) >= 0 &&
         file_.Read(data, count, got) >= 0 && got == count;
}

void ConvertIntoRequests(LimitKernel kernel, const BenchFile& f, const uint8_t* raw,
                         uint32_t frames, const ChannelBuffers& buffers, uint32_t request,
                         uint32_t& entry) {
  std::array<float*, 8> out{};
  const auto channels = static_cast<uint32_t>(f.channels);
  for (uint32_t done = 0; done < frames;) {
    // entry is the place in the current request and carries over between blocks. With request 512,
    // entry 500 and 100 frames, 12 fill the request, entry returns to 0 and 88 follow. A request
    // of 0 would never end the loop.
    const uint32_t n = std::min(frames - done, request - entry);
    for (uint32_t c = 0; c < channels; ++c) out[c] = buffers.pointers()[c] + entry;
    kernel(raw + std::size_t{done} * f.frame_bytes, out.data(), n);
    done += n;
    entry = entry + n == request ? 0 : entry + n;
  }
}

bool ReadAndConvert(int fd, const BenchFile& f, LimitKernel kernel, int64_t first, uint64_t frames,
                    std::vector<uint8_t>& block, const ChannelBuffers& buffers, uint32_t request) {
  const auto position =
      static_cast<off_t>(f.data_offset + static_cast<uint64_t>(first) * f.frame_bytes);
  if (::lseek(fd, position, SEEK_SET) < 0) return false;
  // Rounded down to whole frames, so no frame is split between blocks; block must hold that many
  // bytes.
  const uint32_t block_frames = kReadBlock / f.frame_bytes;
  uint32_t entry = 0;
  while (frames != 0) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(frames, block_frames));
    if (!ReadFully(fd, block.data(), std::size_t{want} * f.frame_bytes)) return false;
    ConvertIntoRequests(kernel, f, block.data(), want, buffers, request, entry);
    frames -= want;
  }
  return true;
}

WholeBlockReader::WholeBlockReader(const BenchFile& f, LimitKernel kernel)
    : f_(f), kernel_(kernel), file_(f.path), block_(kReadBlock) {}

bool WholeBlockReader::Request(uint64_t first, uint32_t count, float* const* out) {
  std::array<float*, 8> to{};
  const auto channels = static_cast<uint32_t>(f_.channels);
  for (uint32_t done = 0; done < count;) {
    const uint64_t frame = first + done;
    if (frame < held_first_ || frame >= held_first_ + held_frames_) {
      // Frames before the end may already have been converted into out when this returns false.
      if (frame >= f_.frames) return false;
      const auto frames =
          static_cast<uint32_t>(std::min<uint64_t>(kReadBlock / f_.frame_bytes, f_.frames - frame));
      ++reads_;
      if (!file_.ReadAt(f_.data_offset + frame * f_.frame_bytes, block_.data(),
                        frames * f_.frame_bytes)) {
        return false;
      }
      held_first_ = frame;
      held_frames_ = frames;
    }
    // A request may cross blocks: with frames 1000 to 1999 held, 300 frames from 1900 take 100
    // here, then 200 from a block read at 2000.
    const auto n =
        static_cast<uint32_t>(std::min<uint64_t>(count - done, held_first_ + held_frames_ - frame));
    for (uint32_t c = 0; c < channels; ++c) to[c] = out[c] + done;
    kernel_(block_.data() + (frame - held_first_) * f_.frame_bytes, to.data(), n);
    done += n;
  }
  return true;
}

}  // namespace aiff_bench
