// The limit's kernels in SSSE3: four frames a step. The build compiles this
// file alone with -mssse3.
#include "fused_kernel_templates.h"

namespace aiff_bench::limit_kernels {

KernelTable Ssse3Kernels() { return MakeKernelTable<LimitOps<4>>(); }

}  // namespace aiff_bench::limit_kernels
