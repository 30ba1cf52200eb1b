// The limit's kernel tables, one per instruction set. Each table is built in
// a source file of its own that the build compiles for that instruction set
// (bench/CMakeLists.txt), from the one set of kernels in fused_kernel_templates.h;
// nothing else is compiled that way, and callers check the processor first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aiff_bench::limit_kernels {

struct KernelEntry {
  uint32_t channels;
  uint32_t width;  // bytes per sample
  bool fl32;
  void (*kernel)(const uint8_t* raw, float* const* out, uint32_t frames);
};

struct KernelTable {
  const KernelEntry* entries;
  std::size_t count;
};

KernelTable Avx2Kernels();   // fused_limit_avx2.cpp
KernelTable Ssse3Kernels();  // fused_limit_ssse3.cpp

}  // namespace aiff_bench::limit_kernels
