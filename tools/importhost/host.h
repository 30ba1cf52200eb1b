// The plug-in as importhost holds it, through the host-side library
// (tools/hostside): loaded by path, as the media host loads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "hostside/abi.h"
#include "hostside/plugin.h"
#include "hostside/records.h"
#include "hostside/session.h"

namespace importhost {

// The ABI's side of the host: selectors, results, records and the file session.
using namespace hostside;

// Every call hands over a standard parameter block, zeroed, as the media
// host's would be (this plug-in never reads it).
class Plugin : public hostside::Plugin {
 public:
  Plugin() { set_std_parms(block_.data()); }

  // The plug-in built beside this executable.
  static std::filesystem::path DefaultPath();

 private:
  std::vector<uint8_t> block_ = std::vector<uint8_t>(256, 0);
};

}  // namespace importhost
