#include "host/host_file.h"

#include <cstring>

#include "tarn/file.h"
#include "tarn/string.h"

namespace aiff::host {
namespace {

char16_t UnitAt(const void* units, std::size_t index) {
  char16_t unit;
  std::memcpy(&unit, static_cast<const unsigned char*>(units) + index * sizeof unit, sizeof unit);
  return unit;
}

Tarn::UString PathString(const void* units) {
  Tarn::UString path;
  if (units == nullptr) return path;
  for (std::size_t i = 0;; ++i) {
    const char16_t unit = UnitAt(units, i);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

#if defined(_WIN32)
char16_t FoldPathUnit(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return static_cast<char16_t>(unit - u'A' + u'a');
  if (unit == u'/') return u'\\';
  return unit;
}
#else
char16_t FoldPathUnit(char16_t unit) { return unit; }
#endif

}  // namespace

// The file object on cache lines of its own: it counts every seek and read
// in itself, and the file objects of files opened one after another would
// otherwise share lines, which the threads reading them would then pass to
// and fro.
struct alignas(64) HostFile::Storage {
  Tarn::File file;
};

HostFile::HostFile() : storage_(new Storage()), file_(&storage_->file) {}

// Each file object is closed once: by Close, or here when nobody did.
HostFile::~HostFile() {
  if (open_) file_->Close();
  delete storage_;
}

int32_t HostFile::OpenForReading(const void* path_units) {
  const Tarn::UString path = PathString(path_units);
  const int32_t result = file_->Create(path, Tarn::kFileAccessRead, Tarn::kFileShareRead,
                                       Tarn::kFileOpenExisting, Tarn::kFileAttributeNormal, false);
  open_ = result >= 0;
  return result;
}

int32_t HostFile::ReplaceForWriting(const void* path_units) {
  const Tarn::UString path = PathString(path_units);
  Tarn::File::Delete(path);
  const int32_t result = file_->Create(path, Tarn::kFileAccessWrite, Tarn::kFileShareNone,
                                       Tarn::kFileCreateAlways, Tarn::kFileAttributeNormal, false);
  open_ = result >= 0;
  return result;
}

int32_t HostFile::Seek(int64_t position) {
  return file_->SetFilePointer(position, Tarn::kFilePointerBegin);
}

int32_t HostFile::Read(void* buffer, uint32_t count, uint32_t& count_read) {
  count_read = 0;
  const int32_t result = file_->Read(buffer, count, count_read);
  if (result < 0) {
    count_read = 0;
    return result;
  }
  // A file object never delivers more than it was asked for; if one did, the
  // caller's buffer would already be overrun, so trust only the asked count.
  if (count_read > count) count_read = count;
  return result;
}

int32_t HostFile::Write(const void* buffer, uint32_t count) {
  uint32_t written = 0;
  const int32_t result = file_->Write(buffer, count, written);
  if (result < 0) return result;
  if (written != count) return -1;
  return 0;
}

void HostFile::Close() {
  file_->Close();
  open_ = false;
}

ReadResult ReadAt(HostFile& file, int64_t position, void* buffer, uint32_t count) {
  if (file.Seek(position) < 0) return {-1, 0};
  uint32_t arrived = 0;
  const int32_t result = file.Read(buffer, count, arrived);
  if (result < 0) return {result, 0};
  return {0, arrived};
}

bool SamePathText(const void* path_a, const void* path_b) {
  if (path_a == nullptr || path_b == nullptr) return false;
  for (std::size_t i = 0;; ++i) {
    const char16_t a = FoldPathUnit(UnitAt(path_a, i));
    const char16_t b = FoldPathUnit(UnitAt(path_b, i));
    if (a != b) return false;
    if (a == 0) return true;
  }
}

}  // namespace aiff::host
