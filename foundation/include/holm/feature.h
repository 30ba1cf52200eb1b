// Holm's host feature switches.
#pragma once

#include "tarn/export.h"

namespace Holm {

class TARN_API Feature {
 public:
  // Whether the host splits files of more than two channels into mono streams.
  static bool MultipleSequences();
};

}  // namespace Holm
