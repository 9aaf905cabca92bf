// The two passes of the fast blur, spread over threads.
//
// Row pass: each thread takes whole scanlines, widens one to doubles once in
// its own padded line buffer and convolves it straight into the result.
// Column pass: the bytes of a scanline are cut into blocks of 32 neighbouring
// columns (channels count as columns of their own). A thread gathers one
// block, every scanline of it, into its own buffer of doubles - 256 bytes per
// scanline, read in cache-line order - convolves the 32 columns side by side
// and stores them back in place. A block is gathered whole before any of its
// bytes is written, and no two blocks share a byte, so every column still
// sees only row-pass values.
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/blur_passes.h"
#include "blur/line_kernels.h"

namespace {

using line_kernels::block_lanes;

constexpr size_t buffer_alignment = 64;

double* allocate_doubles(size_t count) {
  const size_t bytes = (count * sizeof(double) + buffer_alignment - 1) / buffer_alignment *
                       buffer_alignment;
  void* memory = std::aligned_alloc(buffer_alignment, bytes == 0 ? buffer_alignment : bytes);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return static_cast<double*>(memory);
}

struct pass_buffers {
  std::vector<double*> owned;

  double* add(size_t count) {
    double* buffer = allocate_doubles(count);
    owned.push_back(buffer);
    return buffer;
  }
  bool complete() const {
    for (const double* buffer : owned)
      if (buffer == nullptr) return false;
    return true;
  }
  ~pass_buffers() {
    for (double* buffer : owned) std::free(buffer);
  }
};

}  // namespace

bool run_blur_passes(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                     int32_t kernel_length, unsigned width, unsigned height,
                     unsigned bytes_per_pixel) {
  const int32_t middle = kernel_length / 2;
  const int threads = omp_get_max_threads();
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
  const size_t row_pad = static_cast<size_t>(middle) * bytes_per_pixel;
  const size_t row_line_doubles = row_bytes + 2 * row_pad;
  const size_t block_doubles = (static_cast<size_t>(height) + 2 * middle) * block_lanes;

  pass_buffers buffers;
  double* row_divisors = buffers.add(width);
  double* column_divisors = buffers.add(height);
  std::vector<double*> row_lines(threads);
  std::vector<double*> blocks(threads);
  for (int t = 0; t < threads; ++t) {
    row_lines[t] = buffers.add(row_line_doubles);
    blocks[t] = buffers.add(block_doubles);
  }
  if (!buffers.complete()) return false;

  line_kernels::fill_divisors(kernel, kernel_length, static_cast<int32_t>(width), row_divisors);
  line_kernels::fill_divisors(kernel, kernel_length, static_cast<int32_t>(height),
                              column_divisors);

  const uint8_t* source_bits = FreeImage_GetBits(source);
  const size_t source_pitch = FreeImage_GetPitch(source);
  uint8_t* result_bits = FreeImage_GetBits(result);
  const size_t result_pitch = FreeImage_GetPitch(result);
  const auto rows = static_cast<int64_t>(height);
  const auto block_count = static_cast<int64_t>((row_bytes + block_lanes - 1) / block_lanes);

#pragma omp parallel num_threads(threads)
  {
    double* row_line = row_lines[omp_get_thread_num()];
    double* block = blocks[omp_get_thread_num()];

#pragma omp for schedule(dynamic, 8)
    for (int64_t y = 0; y < rows; ++y) {
      line_kernels::widen_bytes(source_bits + y * source_pitch, row_line + row_pad, row_bytes);
      line_kernels::convolve_padded_line(kernel, kernel_length, row_line,
                                         result_bits + y * result_pitch,
                                         static_cast<int32_t>(width),
                                         static_cast<int32_t>(bytes_per_pixel), row_divisors);
    }

    // Pairs of blocks keep each thread on whole 64-byte cache lines.
#pragma omp for schedule(dynamic, 2)
    for (int64_t b = 0; b < block_count; ++b) {
      const size_t first_byte = static_cast<size_t>(b) * block_lanes;
      const size_t lanes = row_bytes - first_byte < block_lanes ? row_bytes - first_byte
                                                                 : block_lanes;
      double* first_row = block + static_cast<size_t>(middle) * block_lanes;
      for (int64_t y = 0; y < rows; ++y)
        line_kernels::widen_bytes(result_bits + y * result_pitch + first_byte,
                                  first_row + y * block_lanes, lanes);
      line_kernels::convolve_block(kernel, kernel_length, block, result_bits + first_byte,
                                   result_pitch, static_cast<int32_t>(height),
                                   static_cast<int32_t>(lanes), column_divisors);
    }
  }
  return true;
}
