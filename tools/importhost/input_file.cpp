/*
 * Takes a path from the host's own checks to an open, described file, and answers what the plug-in
 * can deliver from it. InputFile::Open() runs InputProblem(), reads the header, creates the
 * session and calls Describe(); the first failure leaves its stage and message behind. Describe()
 * and CountFramesPresent() use the session unchecked, so they need an Open() that got as far as
 * creating it, while the questions about decodability and frame size answer false or 0 until a
 * description exists. Those answers follow the stream described last.
 */
#include "input_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "text.h"

#include "hostside/session.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace importhost {
namespace {

// Whether standard output is the file at `path` itself (`1<>FILE`): what a
// command prints would then be written over what it reads. cat refuses the
// same ("input file is output file").
#if defined(_WIN32)
// The file's index on its volume (FileInternalInformation), which a handle
// of any access gives: Wine's handle of an inherited standard output
// answers nothing else.
bool FileIndex(HANDLE handle, uint64_t& index) {
  using Query = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  // Looked up once at run time and kept; if the function is not found the pointer is null, which
  // the check below turns into false.
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER number{};
  constexpr int kFileInternalInformation = 6;
  if (query == nullptr ||
      query(handle, &status, &number, sizeof number, kFileInternalInformation) < 0) {
    return false;
  }
  index = static_cast<uint64_t>(number.QuadPart);
  return true;
}
#endif

bool IsStandardOutput(const std::filesystem::path& path) {
#if defined(_WIN32)
  const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  // A console or a pipe cannot be the input file, so only a disk handle is compared.
  if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return false;
  // Access 0 asks for attributes only, and sharing everything avoids a clash with the handle that
  // standard output already has open.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  bool same = false;
  if (GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(file, &b)) {
    same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  } else {
    uint64_t out_index = 0;
    uint64_t file_index = 0;
    same = FileIndex(out, out_index) && FileIndex(file, file_index) && out_index == file_index;
  }
  CloseHandle(file);
  return same;
#else
  struct stat out {};
  struct stat file {};
  // Device and inode together identify a file, so another hard link to the redirected output
  // matches too, as does a symbolic link, which stat() follows.
  return fstat(1, &out) == 0 && S_ISREG(out.st_mode) && stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
#endif
}

const char* KindName(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo:
      return "it is a FIFO";
    case std::filesystem::file_type::socket:
      return "it is a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "it is a device";
    default:
      return "it is not a regular file";
  }
}

}  // namespace

std::string CannotRead(const std::string& path, const std::string& reason) {
  return "cannot read " + Quoted(path) + ": " + reason;
}

int ReadError(const std::string& path) {
  const std::filesystem::path native = PathFromUtf8(path);
#if defined(_WIN32)
  const int fd = _wopen(native.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return errno;
  _close(fd);
#else
  // O_NONBLOCK keeps the call from waiting should the path have become a FIFO since its type was
  // looked at, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  close(fd);
#endif
  return 0;
}

std::string InputProblem(const std::string& path) {
  const std::filesystem::path native = PathFromUtf8(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  // Tested before `error`, which can be set for a missing file as well; an empty path gets the
  // same reason.
  if (status.type() == std::filesystem::file_type::not_found || path.empty()) {
    return CannotRead(path, std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (error) return CannotRead(path, error.message());
  // Refused by type because POSIX lets a folder be opened for reading, so ReadError() would not
  // catch it there.
  if (status.type() == std::filesystem::file_type::directory) {
    return CannotRead(path, std::make_error_code(std::errc::is_a_directory).message());
  }
  // The plug-in reads regular files only; opening a FIFO would wait for a
  // writer.
  if (status.type() != std::filesystem::file_type::regular) {
    return CannotRead(path, KindName(status.type()));
  }

  if (const int error_number = ReadError(path); error_number != 0) {
    return CannotRead(path, std::generic_category().message(error_number));
  }
  if (IsStandardOutput(native)) {
    return CannotRead(path, "it is standard output too, which would be written over it");
  }

  const std::uintmax_t size = std::filesystem::file_size(native, error);
  if (error) return CannotRead(path, error.message());
  if (size == 0) return CannotRead(path, "the file is empty");
  return "";
}

InputFile::InputFile(const Plugin& plugin, std::string path)
    : plugin_(plugin), path_(std::move(path)) {}

bool InputFile::Open(int32_t stream) {
  const std::string problem = InputProblem(path_);
  if (!problem.empty()) {
    stage_ = Stage::kOpen;
    message_ = problem;
    return false;
  }
  // Read before the name check and the plug-in's open, so header() can describe a file that either
  // of them refuses.
  header_ = ReadHeaderFields(PathFromUtf8(path_));
  const std::optional<std::u16string> plugin_path = PluginPath(PathFromUtf8(path_));
  if (const std::string name_problem = NameProblem(path_); !name_problem.empty() || !plugin_path) {
    stage_ = Stage::kOpen;
    message_ = "cannot read " + Quoted(path_) + ": its name " + name_problem;
    return false;
  }
  session_ = std::make_unique<FileSession>(plugin_, *plugin_path);
  const int32_t opened = session_->Open();
  if (opened != kResultNoError) {
    stage_ = Stage::kOpen;
    result_ = opened;
    message_ = Shown(path_) +
               ": the plug-in could not open it (open, selector 39: " + ResultName(opened) + ")";
    return false;
  }
  // Describe() records the stage and, on failure, the result and message, so nothing is added
  // here.
  return Described(Describe(stream));
}

int32_t InputFile::Describe(int32_t stream) {
  const int32_t described = session_->GetInfo(stream);
  if (Described(described)) {
    stage_ = Stage::kNone;
    return described;
  }
  stage_ = Stage::kDescribe;
  result_ = described;
  std::string reason;
  // The header fields supply the detail that the result code lacks; when HeaderProblem() finds
  // nothing to name, a general sentence takes its place.
  if (described == kResultUnsupportedCompression) {
    reason = "the plug-in does not read AIFF-C compression " + CompressionText(header_);
  } else if (described == kResultBadFile) {
    reason = HeaderProblem(header_);
    if (reason.empty()) reason = "the plug-in found its header unreadable";
  } else {
    reason = "the plug-in could not describe it";
  }
  message_ =
      Shown(path_) + ": " + reason + " (describe, selector 37: " + ResultName(described) + ")";
  return described;
}

bool InputFile::undecodable() const {
  return session_ != nullptr && Described(session_->info_result()) &&
         session_->format() == kFormatUnsupported;
}

std::string InputFile::UndecodableText() const {
  // The header's sample size is quoted only when that reading leads to the plug-in's format;
  // otherwise the text gives no number.
  const std::string size =
      header_agrees() ? std::to_string(header_.sample_size) + "-bit samples" : "the samples";
  return size + " cannot be decoded; an import delivers silence";
}

bool InputFile::header_agrees() const {
  return session_ != nullptr && Described(session_->info_result()) &&
         Agrees(header_, session_->format());
}

uint64_t InputFile::FrameBytes() const {
  if (session_ == nullptr || !Described(session_->info_result())) return 0;
  uint32_t width = FormatBytesPerSample(session_->format());
  // A format without a width of its own takes it from an agreeing header. If that gives none
  // either, the product is 0, meaning unknown, and FrameTooLarge() answers false.
  if (width == 0 && header_agrees()) width = BytesPerSample(header_).value_or(0);
  // A mono stream is read from whole frames of every channel.
  const bool one_stream = session_->info_result() != kResultNoError;
  const uint64_t channels = one_stream && header_agrees() ? static_cast<uint64_t>(header_.channels)
                                                          : uint64_t{session_->channels()};
  return channels * width;
}

bool InputFile::FrameTooLarge() const { return FrameBytes() > kRawBlockBytes; }

std::string InputFile::FrameTooLargeText() const {
  return "its frames are " + std::to_string(FrameBytes()) + " bytes, larger than the " +
         std::to_string(kRawBlockBytes) +
         "-byte block the plug-in reads them in, so it cannot import any of them";
}

int64_t InputFile::CountFramesPresent() {
  const int64_t promised = session_->frames();
  // Also keeps promised - 1 from becoming a negative frame number below.
  if (promised <= 0) return 0;
  if (FrameTooLarge()) return -1;
  ChannelBuffers buffers(session_->channels(), 1, 0);
  const auto present = [&](int64_t frame) {
    return session_->Import(frame, 1, buffers) == kResultNoError;
  };
  // A complete file is settled by this single import; a failure gives the search a `high` that is
  // known to be missing.
  if (present(promised - 1)) return promised;
  // Frames before `low` import; frame `high` does not.
  int64_t low = 0;
  int64_t high = promised - 1;
  // With 10 frames promised and 6 present, the range 0 to 9 narrows through probes of frames 4, 7,
  // 6 and 5 until low and high meet at 6, the first missing frame and so the count. This relies on
  // the frames present being unbroken from frame 0; a probe with any result but kResultNoError
  // counts as missing.
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (present(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace importhost
