// The limit's kernels in AVX2: eight frames a step, the first four in the
// lower 128-bit half of each register and the next four in the upper half.
// The build compiles this file alone with -mavx2.
#include "fused_kernel_templates.h"

namespace aiff_bench::limit_kernels {

KernelTable Avx2Kernels() { return MakeKernelTable<LimitOps<8>>(); }

}  // namespace aiff_bench::limit_kernels
