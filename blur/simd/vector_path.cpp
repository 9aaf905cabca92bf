#include "blur/simd/vector_path.h"

#include "blur/simd/kernel_set.h"

bool vector_path_in_use() {
  return line_kernels::widest_kernel_set() == line_kernels::kernel_set::avx2;
}
