#include "input_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace importhost {
namespace {

std::string CannotRead(const std::string& path, const std::string& reason) {
  return "cannot read '" + path + "': " + reason;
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

std::string InputProblem(const std::string& path) {
  const std::filesystem::path native = PathFromUtf8(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (status.type() == std::filesystem::file_type::not_found || path.empty()) {
    return CannotRead(path, std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (error) return CannotRead(path, error.message());
  if (status.type() == std::filesystem::file_type::directory) {
    return CannotRead(path, std::make_error_code(std::errc::is_a_directory).message());
  }
  // The plug-in reads regular files only; opening a FIFO would wait for a
  // writer.
  if (status.type() != std::filesystem::file_type::regular) {
    return CannotRead(path, KindName(status.type()));
  }

#if defined(_WIN32)
  const int fd = _wopen(native.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
  if (fd < 0) return CannotRead(path, std::generic_category().message(errno));
#if defined(_WIN32)
  _close(fd);
#else
  close(fd);
#endif

  const std::uintmax_t size = std::filesystem::file_size(native, error);
  if (error) return CannotRead(path, error.message());
  if (size == 0) return CannotRead(path, "the file is empty");
  return "";
}

}  // namespace importhost
