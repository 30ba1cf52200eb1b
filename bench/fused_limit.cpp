/*
 * Picks a conversion kernel at run time by scanning the table of the chosen instruction set for an
 * exact layout match. Callers check LimitIsaAvailable before running a kernel, since the lookup
 * itself does not test the processor.
 */
#include "fused_limit.h"

#include <type_traits>

#include "fused_kernels.h"

namespace aiff_bench {
namespace {

// FindLimitKernel returns table entries unconverted, so both kernel types must stay identical.
static_assert(std::is_same_v<LimitKernel, decltype(limit_kernels::KernelEntry::kernel)>);

limit_kernels::KernelTable TableFor(LimitIsa isa) {
  return isa == LimitIsa::kAvx2 ? limit_kernels::Avx2Kernels() : limit_kernels::Ssse3Kernels();
}

}  // namespace

const char* IsaName(LimitIsa isa) { return isa == LimitIsa::kAvx2 ? "AVX2" : "SSSE3"; }

bool LimitIsaAvailable(LimitIsa isa) {
  // Fills the data __builtin_cpu_supports reads, which matters if this runs before static
  // constructors.
  __builtin_cpu_init();
  return isa == LimitIsa::kAvx2 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("ssse3");
}

std::string LayoutName(const FrameLayout& layout) {
  // Width 3 gives "24-bit"; for floats the width is ignored.
  std::string name = layout.fl32 ? "fl32" : std::to_string(8 * layout.width) + "-bit";
  switch (layout.channels) {
    case 1:
      return name + " mono";
    case 2:
      return name + " stereo";
    default:
      return name + " " + std::to_string(layout.channels) + "-channel";
  }
}

LimitKernel FindLimitKernel(const FrameLayout& layout, LimitIsa isa) {
  const limit_kernels::KernelTable table = TableFor(isa);
  for (std::size_t i = 0; i < table.count; ++i) {
    const limit_kernels::KernelEntry& entry = table.entries[i];
    // Width alone cannot separate 32-bit integers from fl32, both 4 bytes wide.
    if (entry.channels == layout.channels && entry.width == layout.width &&
        entry.fl32 == layout.fl32) {
      return entry.kernel;
    }
  }
  return nullptr;
}

std::vector<FrameLayout> LimitLayouts() {
  // Only the AVX2 table is listed, so a layout absent from the SSSE3 one would still appear here.
  const limit_kernels::KernelTable table = TableFor(LimitIsa::kAvx2);
  std::vector<FrameLayout> layouts;
  for (std::size_t i = 0; i < table.count; ++i) {
    layouts.push_back({table.entries[i].channels, table.entries[i].width, table.entries[i].fl32});
  }
  return layouts;
}

}  // namespace aiff_bench
