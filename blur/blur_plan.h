// How the fast blur cuts a bitmap into work for threads, and the bytes its
// buffers take. Internal to blur/.
#pragma once

#include <cstddef>
#include <cstdint>

// How the fast passes cut a bitmap into work for threads, and what each
// thread needs for it.
//
// Samples are bytes or 16-bit values (sample_bytes 1 or 2); the lanes,
// channels and positions below count samples, the buffers' sizes bytes.
//
// Row pass: scanlines are taken in groups whose channels fill block_lanes
// lanes, and each group in segments of at most row_segment_length outputs; a
// task is one segment of one group. Scanlines after the last full group are
// tasks of their own, one segment of one scanline each, convolved along the
// line. So a single long scanline is spread over threads just as many short
// ones are.
// Column pass: the rows are cut into bands of band_length rows. A band of a
// bitmap at least block_lanes samples wide is worked in blocks of block_lanes
// neighbouring samples; a narrower band is one line whose pixels are its whole
// rows. Before the pass, the row-pass samples that a band reads beyond its own
// rows (middle rows above and below it) are copied aside, since the
// neighbouring bands write over them.
struct blur_plan {
  size_t width;
  size_t height;
  size_t sample_bytes;
  size_t samples_per_pixel;  // channels, each a sample of its own
  size_t row_samples;
  size_t row_bytes;
  // Each pass's kernel is cut to the taps its lines can use.
  int32_t row_kernel_length;
  int32_t column_kernel_length;
  size_t row_middle;
  size_t column_middle;

  size_t rows_per_group;
  size_t full_groups;
  size_t row_segment_length;
  size_t row_segments;

  bool narrow;
  size_t column_blocks;
  size_t band_length;
  size_t bands;

  // Threads that work: those asked for, but no more than either pass has
  // tasks (each thread has buffers of its own).
  int threads;
  // Per thread: doubles of the working block, bytes of its output.
  size_t block_doubles;
  size_t block_output_bytes;
  // Shared: bytes of the row-pass samples kept for the bands' edges.
  size_t edge_bytes;
};

blur_plan plan_blur(size_t width, size_t height, size_t samples_per_pixel, size_t sample_bytes,
                    int32_t kernel_length, int threads);

// Bytes run_blur_passes allocates for this plan.
uint64_t blur_plan_bytes(const blur_plan& plan);

// Tasks wanted per thread in a pass, so that uneven tasks even out.
constexpr size_t tasks_per_thread = 4;

size_t ceil_div(size_t a, size_t b);

// Every buffer of the passes starts on a cache line and takes whole ones.
constexpr size_t buffer_alignment = 64;
size_t aligned_bytes(size_t bytes);
