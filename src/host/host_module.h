// The library's module reference: the one counted pointer to the host's
// module object, which the library holds from load to unload.
#pragma once

#include "tarn/module.h"

namespace aiff::host {

using ModuleReference = Tarn::ObjectPtr<Tarn::Module>;

// Creates the module object of the library at `instance` into `reference`.
// The outcome is not examined: a reference left empty releases nothing.
inline void CreateModule(void* instance, ModuleReference& reference) {
  (void)Tarn::Module::Create(instance, reference);
}

}  // namespace aiff::host
