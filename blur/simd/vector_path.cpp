#include "blur/simd/vector_path.h"

#include <atomic>

#include "blur/simd/kernel_set.h"

namespace {

std::atomic<int> guards_alive{0};

}  // namespace

bool vector_path_in_use() {
  return line_kernels::widest_kernel_set() == line_kernels::kernel_set::avx2 &&
         guards_alive.load(std::memory_order_relaxed) == 0;
}

rescale_vector_path_off::rescale_vector_path_off() {
  guards_alive.fetch_add(1, std::memory_order_relaxed);
}

rescale_vector_path_off::~rescale_vector_path_off() {
  guards_alive.fetch_sub(1, std::memory_order_relaxed);
}
