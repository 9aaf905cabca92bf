// The buffers the fast blur's passes run in, and the two passes in turn.
#include "blur/blur_passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/blur_plan.h"
#include "blur/column_pass.h"
#include "blur/pass_context.h"
#include "blur/row_pass.h"
#include "blur/simd/line_kernels.h"
#include "threads/thread_split.h"

namespace {

// Drops equally many taps from both ends, so that the middle tap stays in the middle. For a line
// of 20 pixels a kernel of 101 taps is cut to 41: the offset is 50 - 20 = 30, and the old middle
// tap 50 becomes tap 20.
const double* used_taps(const double* kernel, int32_t kernel_length, int32_t used) {
  return kernel + (kernel_length / 2 - used / 2);
}

// Buffers of the passes, freed together; each thread zeroes its own block
// when it first takes a task, so that its pages are first touched there.
struct pass_buffers {
  // A null entry records a failed allocation: complete() looks for it, and free ignores it.
  std::vector<void*> owned;

  template <typename T>
  T* add(size_t bytes) {
    // Room for the pointer first, so that a buffer is never allocated
    // without being owned.
    owned.push_back(nullptr);
    // aligned_alloc wants a size that is a multiple of the alignment, so 65 bytes become 128. A
    // request for 0 bytes becomes 64, so an unneeded buffer does not look like a failure.
    owned.back() = std::aligned_alloc(buffer_alignment, aligned_bytes(bytes));
    return static_cast<T*>(owned.back());
  }
  bool complete() const {
    return std::none_of(owned.begin(), owned.end(), [](void* p) { return p == nullptr; });
  }
  ~pass_buffers() {
    for (void* buffer : owned) std::free(buffer);
  }
};

// Lays out zeros, taps, zeros, and returns the start of the leading zeros, not the first tap. A
// null result needs no check by the caller, since complete() reports it.
double* padded_copy(pass_buffers& buffers, const double* taps, int32_t length) {
  const size_t padding = line_kernels::kernel_padding;
  auto* padded = buffers.add<double>((static_cast<size_t>(length) + 2 * padding) * sizeof(double));
  if (padded != nullptr) {
    std::fill(padded, padded + padding, 0.0);
    std::memcpy(padded + padding, taps, static_cast<size_t>(length) * sizeof(double));
    std::fill(padded + padding + length, padded + 2 * padding + length, 0.0);
  }
  return padded;
}

// Pixel memory of either sample size, in bytes: both passes address it so.
struct pass_pixels {
  // Strides are in bytes whatever the sample size, and signed, since scanlines may run downwards
  // in memory.
  const uint8_t* source;
  ptrdiff_t source_stride;
  uint8_t* result;
  ptrdiff_t result_stride;
  unsigned width;
  unsigned height;
};

bool run_passes(const pass_pixels& pixels, const double* kernel, int32_t kernel_length,
                unsigned samples_per_pixel, unsigned sample_bytes,
                line_kernels::kernel_set kernels) {
  const unsigned width = pixels.width;
  const unsigned height = pixels.height;
  const blur_plan plan =
      plan_blur(width, height, samples_per_pixel, sample_bytes, kernel_length, thread_count());
  // May be fewer than thread_count(). Both passes must be given this number, because each thread
  // picks its entry of per_thread by its index.
  const int threads = plan.threads;
  // plan_blur returns early, leaving this zero, when the width, height or samples per pixel is
  // zero. An empty bitmap counts as success.
  if (plan.rows_per_group == 0) return true;  // nothing to blur

  pass_buffers buffers;
  std::vector<thread_buffers> per_thread(static_cast<size_t>(threads));
  for (thread_buffers& own : per_thread) {
    // Sized for the larger need of the two passes, so the same block serves both.
    own.block = buffers.add<double>(plan.block_doubles * sizeof(double));
    own.bytes = buffers.add<uint8_t>(plan.block_output_bytes);
    own.touched = false;
  }
  // The plan asks for 0 bytes when there is a single band, which has no neighbours to overwrite
  // the rows it reads.
  auto* edges = buffers.add<uint8_t>(plan.edge_bytes);
  auto* row_divisors = buffers.add<double>(plan.width * sizeof(double));
  auto* column_divisors = buffers.add<double>(plan.height * sizeof(double));
  // Points into the caller's kernel, unlike the padded copies below, so the kernel must stay alive
  // until both passes are done.
  const double* row_taps = used_taps(kernel, kernel_length, plan.row_kernel_length);
  const double* column_taps = used_taps(kernel, kernel_length, plan.column_kernel_length);
  const double* row_padded = padded_copy(buffers, row_taps, plan.row_kernel_length);
  const double* column_padded = padded_copy(buffers, column_taps, plan.column_kernel_length);
  // One check for all the buffers, made before anything is written to the result, so that false
  // means the result is untouched.
  if (!buffers.complete()) return false;

  // One divisor per pixel position, shared by the pixel's channels. Those for columns cover the
  // whole height, as each band starts reading at its own first row.
  line_kernels::fill_divisors(row_taps, plan.row_kernel_length, static_cast<int32_t>(width),
                              row_divisors);
  line_kernels::fill_divisors(column_taps, plan.column_kernel_length, static_cast<int32_t>(height),
                              column_divisors);

  uint8_t* result_bits = pixels.result;
  const ptrdiff_t result_pitch = pixels.result_stride;
  // The row pass reads the source and writes the result, so no rows need saving and the edges are
  // null.
  const pass_context rows{plan,
                          pixels.source,
                          pixels.source_stride,
                          result_bits,
                          result_pitch,
                          row_taps,
                          row_padded,
                          plan.row_kernel_length,
                          row_divisors,
                          nullptr,
                          per_thread,
                          kernels};
  // Must finish before the column pass starts, whose input is the rows this one leaves in the
  // result.
  row_pass(rows, threads);
  // Source and result are the same memory here. The edges buffer keeps the rows a band needs from
  // its neighbours, which they overwrite with their own output.
  const pass_context columns{plan,
                             result_bits,
                             result_pitch,
                             result_bits,
                             result_pitch,
                             column_taps,
                             column_padded,
                             plan.column_kernel_length,
                             column_divisors,
                             edges,
                             per_thread,
                             kernels};
  column_pass(columns, threads);
  return true;
}

}  // namespace

bool run_blur_passes(const grey_view& source, const writable_grey_view& result,
                     const double* kernel, int32_t kernel_length, unsigned bytes_per_pixel,
                     line_kernels::kernel_set kernels) {
  // The size is taken from the source alone, so the result must be at least as large.
  const pass_pixels pixels{source.scanline0, source.stride, result.scanline0,
                           result.stride,    source.width,  source.height};
  // Each byte of a pixel is a sample blurred on its own: a 24-bit pixel counts as three samples of
  // one byte.
  return run_passes(pixels, kernel, kernel_length, bytes_per_pixel, 1, kernels);
}

bool run_blur_passes(const grey16_view& source, const writable_grey16_view& result,
                     const double* kernel, int32_t kernel_length,
                     line_kernels::kernel_set kernels) {
  // Only the pointers are cast. The strides pass through unscaled, so the views must already give
  // them in bytes.
  const pass_pixels pixels{reinterpret_cast<const uint8_t*>(source.scanline0), source.stride,
                           reinterpret_cast<uint8_t*>(result.scanline0),       result.stride,
                           source.width,                                       source.height};
  return run_passes(pixels, kernel, kernel_length, 1, sizeof(uint16_t), kernels);
}
