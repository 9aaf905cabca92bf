// The helpers both passes of the fast blur call.
#include "blur/pass_context.h"

#include <algorithm>
#include <cstring>

#include "blur/simd/line_kernels.h"

thread_buffers& buffers_of(const pass_context& context, int thread) {
  thread_buffers& own = context.buffers[static_cast<size_t>(thread)];
  // Zeroed once per thread: later calls return the block with the previous task's values, so each
  // task must fill or clear the positions it reads.
  if (!own.touched) {
    std::memset(own.block, 0, context.plan.block_doubles * sizeof(double));
    own.touched = true;
  }
  return own;
}

void clear_outside(double* block, size_t padded_count, size_t lead, size_t count) {
  using line_kernels::strip_lanes;
  // Every strip holds all padded_count positions for its own lanes, so each has padding at both
  // ends. lead + count must not exceed padded_count, or the unsigned length below wraps.
  for (int32_t s = 0; s < line_kernels::strips; ++s) {
    double* strip = block + static_cast<size_t>(s) * padded_count * strip_lanes;
    std::memset(strip, 0, lead * strip_lanes * sizeof(double));
    std::memset(strip + (lead + count) * strip_lanes, 0,
                (padded_count - lead - count) * strip_lanes * sizeof(double));
  }
}

source_span span_of(size_t first, size_t count, size_t middle, size_t pixel_count) {
  // Comparing before subtracting keeps size_t from wrapping. With middle 2 and 10 pixels, first 0
  // and count 4 give pixels 0 up to 6, end excluded, at lead 2; first 4 gives 2 up to 10 at lead
  // 0.
  const size_t begin = first > middle ? first - middle : 0;
  const size_t end = std::min(pixel_count, first + count + middle);
  return {begin, end, begin + middle - first};
}
