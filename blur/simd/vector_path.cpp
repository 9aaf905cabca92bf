/*
 * Reports whether the widest kernel set is AVX2 or AVX-512, either of which admits the AVX2 loops.
 */
#include "blur/simd/vector_path.h"

#include "blur/simd/kernel_set.h"

bool vector_path_in_use() {
  const line_kernels::kernel_set widest = line_kernels::widest_kernel_set();
  return widest == line_kernels::kernel_set::avx2 || widest == line_kernels::kernel_set::avx512;
}
