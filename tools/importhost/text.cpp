#include "text.h"

namespace importhost {

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  return ToUtf8(path.u16string());
#else
  return path.string();
#endif
}

}  // namespace importhost
