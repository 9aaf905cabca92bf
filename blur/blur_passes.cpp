// The two passes of the fast blur, spread over threads.
//
// Both passes convolve 32 lines side by side, one per vector lane, from a
// buffer that holds position p of line l at p * 32 + l, so that every load is
// aligned and each tap's values for all 32 lines share two cache lines.
// Row pass: a thread takes a group of scanlines (32 / bytes_per_pixel of
// them; each channel is a line of its own), turns them into such a block of
// doubles, convolves it and turns the bytes back into scanlines.
// Column pass: the bytes of a scanline are cut into blocks of 32 neighbouring
// columns (channels count as columns of their own). A thread gathers one
// block, every scanline of it, into its own buffer of doubles - 256 bytes per
// scanline, read in cache-line order - convolves the 32 columns side by side
// and stores them back in place. A block is gathered whole before any of its
// bytes is written, and no two blocks share a byte, so every column still
// sees only row-pass values.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/blur_passes.h"
#include "blur/line_kernels.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::block_lanes;
using line_kernels::strip_lanes;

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

// The buffer serves lines of both lengths, so each strip's leading and
// trailing zeros must be laid again for each block.
void clear_padding(double* block, size_t pixel_count, int32_t middle) {
  const size_t pad = static_cast<size_t>(middle) * strip_lanes;
  const size_t strip_doubles = (pixel_count + 2 * static_cast<size_t>(middle)) * strip_lanes;
  for (int32_t s = 0; s < line_kernels::strips; ++s) {
    double* strip = block + s * strip_doubles;
    std::memset(strip, 0, pad * sizeof(double));
    std::memset(strip + strip_doubles - pad, 0, pad * sizeof(double));
  }
}

// Scanline pixels into lanes: channel c of pixel x goes to lane first_lane + c
// at position x.
void gather_row(const uint8_t* row, size_t width, size_t bytes_per_pixel, double* block,
                int32_t middle, size_t first_lane) {
  const size_t padded_count = width + 2 * static_cast<size_t>(middle);
  for (size_t c = 0; c < bytes_per_pixel; ++c) {
    double* lane = line_kernels::block_element(block, padded_count, middle, first_lane + c);
    for (size_t x = 0; x < width; ++x)
      lane[x * strip_lanes] = static_cast<double>(row[x * bytes_per_pixel + c]);
  }
}

// Output bytes of a block are position-major: position x of lane l at
// x * block_lanes + l.
void scatter_row(const uint8_t* bytes, size_t width, size_t bytes_per_pixel, size_t first_lane,
                 uint8_t* row) {
  if (bytes_per_pixel == 1) {
    for (size_t x = 0; x < width; ++x) row[x] = bytes[x * block_lanes + first_lane];
    return;
  }
  for (size_t x = 0; x < width; ++x)
    for (size_t c = 0; c < bytes_per_pixel; ++c)
      row[x * bytes_per_pixel + c] = bytes[x * block_lanes + first_lane + c];
}

// Greyscale row groups, eight scanlines (one strip) at a time. A group's
// missing scanlines repeat its first one: their lanes are computed and never
// stored.
void gather_one_byte_rows(const uint8_t* bits, size_t pitch, size_t first_row, size_t group_rows,
                          size_t width, double* block, int32_t middle) {
  const size_t padded_count = width + 2 * static_cast<size_t>(middle);
  for (size_t s = 0; s * strip_lanes < group_rows; ++s) {
    const uint8_t* rows[strip_lanes];
    for (size_t i = 0; i < strip_lanes; ++i) {
      const size_t l = s * strip_lanes + i;
      rows[i] = bits + (first_row + (l < group_rows ? l : 0)) * pitch;
    }
    line_kernels::gather_strip_rows(
        rows, width, line_kernels::block_element(block, padded_count, middle, s * strip_lanes));
  }
}

void scatter_one_byte_rows(const uint8_t* bytes, size_t width, uint8_t* bits, size_t pitch,
                           size_t first_row, size_t group_rows) {
  for (size_t s = 0; s * strip_lanes < group_rows; ++s) {
    uint8_t* rows[strip_lanes];
    const size_t count = group_rows - s * strip_lanes < strip_lanes ? group_rows - s * strip_lanes
                                                                   : strip_lanes;
    for (size_t i = 0; i < count; ++i) rows[i] = bits + (first_row + s * strip_lanes + i) * pitch;
    line_kernels::scatter_strip_rows(bytes + s * strip_lanes, width, rows,
                                     static_cast<int>(count));
  }
}

// One scanline's 32 bytes of a column block into the lanes of position y.
void gather_column_bytes(const uint8_t* bytes, size_t lanes, double* block, size_t padded_count,
                         size_t position) {
  for (size_t s = 0; s * strip_lanes < lanes; ++s) {
    const size_t count = lanes - s * strip_lanes < strip_lanes ? lanes - s * strip_lanes
                                                              : strip_lanes;
    line_kernels::widen_bytes(bytes + s * strip_lanes,
                              line_kernels::block_element(block, padded_count, position,
                                                          s * strip_lanes),
                              count);
  }
}

}  // namespace

bool run_blur_passes(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                     int32_t kernel_length, unsigned width, unsigned height,
                     unsigned bytes_per_pixel) {
  const int32_t middle = kernel_length / 2;
  const int threads = thread_count();

  // One block buffer per thread serves both passes: a row group spans the
  // width, a column block the height.
  const size_t longer_side = width > height ? width : height;
  const size_t block_doubles = (longer_side + 2 * static_cast<size_t>(middle)) * block_lanes;

  pass_buffers buffers;
  double* row_divisors = buffers.add(width);
  double* column_divisors = buffers.add(height);
  double* padded_kernel = buffers.add(static_cast<size_t>(kernel_length) + 2 * line_kernels::kernel_padding);
  std::vector<double*> blocks(threads);
  std::vector<uint8_t*> block_bytes(threads);
  for (int t = 0; t < threads; ++t) {
    blocks[t] = buffers.add(block_doubles);
    // Output bytes of one block, position-major like the block.
    block_bytes[t] = reinterpret_cast<uint8_t*>(buffers.add(longer_side * block_lanes / sizeof(double)));
  }
  if (!buffers.complete()) return false;
  std::memcpy(padded_kernel + line_kernels::kernel_padding, kernel,
              static_cast<size_t>(kernel_length) * sizeof(double));

  line_kernels::fill_divisors(kernel, kernel_length, static_cast<int32_t>(width), row_divisors);
  line_kernels::fill_divisors(kernel, kernel_length, static_cast<int32_t>(height),
                              column_divisors);

  const uint8_t* source_bits = FreeImage_GetBits(source);
  const size_t source_pitch = FreeImage_GetPitch(source);
  uint8_t* result_bits = FreeImage_GetBits(result);
  const size_t result_pitch = FreeImage_GetPitch(result);
  const auto rows = static_cast<int64_t>(height);
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
  const size_t rows_per_group = block_lanes / bytes_per_pixel;
  const auto group_count = static_cast<int64_t>((height + rows_per_group - 1) / rows_per_group);
  const auto block_count = static_cast<int64_t>((row_bytes + block_lanes - 1) / block_lanes);

  // Row pass: a group of scanlines is turned into lines side by side (each
  // channel of each scanline one line), convolved, and turned back.
  split_across_threads(group_count, 1, threads, [&](int thread, int64_t begin, int64_t end) {
    double* block = blocks[thread];
    uint8_t* bytes = block_bytes[thread];
    for (int64_t g = begin; g < end; ++g) {
      const size_t first_row = static_cast<size_t>(g) * rows_per_group;
      const size_t group_rows = height - first_row < rows_per_group ? height - first_row
                                                                    : rows_per_group;
      clear_padding(block, width, middle);
      if (bytes_per_pixel == 1) {
        gather_one_byte_rows(source_bits, source_pitch, first_row, group_rows, width, block,
                             middle);
      } else {
        for (size_t l = 0; l < group_rows; ++l)
          gather_row(source_bits + (first_row + l) * source_pitch, width, bytes_per_pixel, block,
                     middle, l * bytes_per_pixel);
      }
      line_kernels::convolve_block(padded_kernel, kernel_length, block, bytes, block_lanes,
                                   static_cast<int32_t>(width), row_divisors);
      if (bytes_per_pixel == 1) {
        scatter_one_byte_rows(bytes, width, result_bits, result_pitch, first_row, group_rows);
      } else {
        for (size_t l = 0; l < group_rows; ++l)
          scatter_row(bytes, width, bytes_per_pixel, l * bytes_per_pixel,
                      result_bits + (first_row + l) * result_pitch);
      }
    }
  });

  // Column pass. Pairs of blocks keep each thread on whole 64-byte lines.
  split_across_threads(block_count, 2, threads, [&](int thread, int64_t begin, int64_t end) {
    double* block = blocks[thread];
    uint8_t* bytes = block_bytes[thread];
    for (int64_t b = begin; b < end; ++b) {
      const size_t first_byte = static_cast<size_t>(b) * block_lanes;
      const size_t lanes = row_bytes - first_byte < block_lanes ? row_bytes - first_byte
                                                                 : block_lanes;
      clear_padding(block, height, middle);
      const size_t padded_count = height + 2 * static_cast<size_t>(middle);
      if (lanes == block_lanes) {
        line_kernels::gather_full_block(result_bits + first_byte, result_pitch, height, block,
                                        padded_count, static_cast<size_t>(middle));
      } else {
        for (int64_t y = 0; y < rows; ++y)
          gather_column_bytes(result_bits + y * result_pitch + first_byte, lanes, block,
                              padded_count, static_cast<size_t>(y + middle));
      }
      if (lanes == block_lanes) {
        line_kernels::convolve_block(padded_kernel, kernel_length, block,
                                     result_bits + first_byte, result_pitch,
                                     static_cast<int32_t>(height), column_divisors);
      } else {
        // The last block of a scanline: the lanes past its end must not be
        // stored into the bitmap.
        line_kernels::convolve_block(padded_kernel, kernel_length, block, bytes, block_lanes,
                                     static_cast<int32_t>(height), column_divisors);
        for (int64_t y = 0; y < rows; ++y)
          std::memcpy(result_bits + y * result_pitch + first_byte, bytes + y * block_lanes, lanes);
      }
    }
  });
  return true;
}
