// Picks the widest version of the line arithmetic at run time, so one x86-64
// build runs everywhere and is fast where AVX2 exists.
#include "blur/simd/kernel_set.h"

namespace line_kernels {
namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the AVX registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool cpu_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the AVX-512 registers.
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

kernel_set widest_present() {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx512() && cpu_has_avx2()) return kernel_set::avx512;
  if (cpu_has_avx2()) return kernel_set::avx2;
#endif
#if defined(__SSE2__)
  return kernel_set::sse2;
#else
  return kernel_set::plain;
#endif
}

}  // namespace

kernel_set widest_kernel_set() {
  static const kernel_set present = widest_present();
  return present;
}

const char* kernel_set_name(kernel_set set) {
  switch (set) {
    case kernel_set::avx512:
      return "avx512";
    case kernel_set::avx2:
      return "avx2";
    case kernel_set::sse2:
      return "sse2";
    default:
      return "plain";
  }
}

kernel_set usable_kernel_set(kernel_set wanted) {
  const kernel_set present = widest_kernel_set();
  return static_cast<int>(present) > static_cast<int>(wanted) ? present : wanted;
}

}  // namespace line_kernels
