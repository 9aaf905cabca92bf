// The row pass: scanlines in groups that fill a block's lanes, or one at a
// time along the line, each in segments.
#include "blur/row_pass.h"

#include <algorithm>
#include <cstring>

#include "blur/blur_plan.h"
#include "blur/pass_context.h"
#include "blur/simd/line_kernels.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::block_lanes;
using line_kernels::strip_lanes;
using line_kernels::strips;

// Scanline y of the source and of the result as samples.
template <typename Sample>
const Sample* source_samples(const pass_context& context, size_t y) {
  return reinterpret_cast<const Sample*>(source_row(context, y));
}
template <typename Sample>
Sample* result_samples(const pass_context& context, size_t y) {
  return reinterpret_cast<Sample*>(result_row(context, y));
}

// Interleaved pixels into lanes: channel c of pixel x goes to lane
// first_lane + c at position position + x. Only bitmaps of bytes have
// pixels of more than one channel.
void gather_pixels(const uint8_t* pixels, size_t count, size_t bytes_per_pixel, double* block,
                   size_t padded_count, size_t position, size_t first_lane) {
  for (size_t c = 0; c < bytes_per_pixel; ++c) {
    double* lane = line_kernels::block_element(block, padded_count, position, first_lane + c);
    for (size_t x = 0; x < count; ++x)
      lane[x * strip_lanes] = static_cast<double>(pixels[x * bytes_per_pixel + c]);
  }
}

// Output bytes of a block are position-major: position x of lane l at
// x * block_lanes + l.
void scatter_pixels(const uint8_t* bytes, size_t count, size_t bytes_per_pixel, size_t first_lane,
                    uint8_t* pixels) {
  for (size_t x = 0; x < count; ++x)
    for (size_t c = 0; c < bytes_per_pixel; ++c)
      pixels[x * bytes_per_pixel + c] = bytes[x * block_lanes + first_lane + c];
}

// One segment of one full group of scanlines.
template <typename Sample>
void convolve_group_segment(const pass_context& context, thread_buffers& own, size_t group,
                            size_t segment) {
  const blur_plan& plan = context.plan;
  const size_t bpp = plan.samples_per_pixel;
  const size_t first = segment * plan.row_segment_length;
  const size_t count = std::min(plan.width - first, plan.row_segment_length);
  const size_t padded_count = count + 2 * plan.row_middle;
  const source_span span = span_of(first, count, plan.row_middle, plan.width);
  auto* output = reinterpret_cast<Sample*>(own.bytes);
  const size_t first_row = group * plan.rows_per_group;
  double* block = own.block;

  clear_outside(block, padded_count, span.lead, span.end - span.begin);
  if (bpp == 1) {
    for (size_t s = 0; s < static_cast<size_t>(strips); ++s) {
      const Sample* rows[strip_lanes];
      for (size_t i = 0; i < static_cast<size_t>(strip_lanes); ++i)
        rows[i] = source_samples<Sample>(context, first_row + s * strip_lanes + i) + span.begin;
      line_kernels::gather_strip_rows(
          context.kernels, rows, span.end - span.begin,
          line_kernels::block_element(block, padded_count, span.lead, s * strip_lanes));
    }
  } else if constexpr (sizeof(Sample) == 1) {
    for (size_t l = 0; l < plan.rows_per_group; ++l)
      gather_pixels(source_row(context, first_row + l) + span.begin * bpp, span.end - span.begin,
                    bpp, block, padded_count, span.lead, l * bpp);
  }
  line_kernels::convolve_block(context.kernels, context.padded_kernel, context.kernel_length, block,
                               output, block_lanes * sizeof(Sample), static_cast<int32_t>(count),
                               context.divisors + first);
  if (bpp == 1) {
    for (size_t s = 0; s < static_cast<size_t>(strips); ++s) {
      Sample* rows[strip_lanes];
      for (size_t i = 0; i < static_cast<size_t>(strip_lanes); ++i)
        rows[i] = result_samples<Sample>(context, first_row + s * strip_lanes + i) + first;
      line_kernels::scatter_strip_rows(context.kernels, output + s * strip_lanes, count, rows,
                                       strip_lanes);
    }
  } else if constexpr (sizeof(Sample) == 1) {
    for (size_t l = 0; l < plan.rows_per_group; ++l)
      scatter_pixels(own.bytes, count, bpp, l * bpp,
                     result_row(context, first_row + l) + first * bpp);
  }
}

// Widens count pixels of bytes_per_pixel samples into a padded line of
// doubles whose real pixels start at position `lead`; zeros elsewhere.
template <typename Sample>
void fill_padded_line(line_kernels::kernel_set kernels, double* line, size_t padded_count,
                      size_t lead, const Sample* pixels, size_t count, size_t bytes_per_pixel) {
  std::memset(line, 0, lead * bytes_per_pixel * sizeof(double));
  line_kernels::widen_samples(kernels, pixels, line + lead * bytes_per_pixel,
                              count * bytes_per_pixel);
  std::memset(line + (lead + count) * bytes_per_pixel, 0,
              (padded_count - lead - count) * bytes_per_pixel * sizeof(double));
}

// One segment of a scanline after the last full group, along the line.
template <typename Sample>
void convolve_row_segment(const pass_context& context, thread_buffers& own, size_t row,
                          size_t segment) {
  const blur_plan& plan = context.plan;
  const size_t bpp = plan.samples_per_pixel;
  const size_t first = segment * plan.row_segment_length;
  const size_t count = std::min(plan.width - first, plan.row_segment_length);
  const size_t padded_count = count + 2 * plan.row_middle;
  const source_span span = span_of(first, count, plan.row_middle, plan.width);
  fill_padded_line(context.kernels, own.block, padded_count, span.lead,
                   source_samples<Sample>(context, row) + span.begin * bpp, span.end - span.begin,
                   bpp);
  line_kernels::convolve_padded_line(context.kernels, context.kernel, context.kernel_length,
                                     own.block, result_samples<Sample>(context, row) + first * bpp,
                                     static_cast<int32_t>(count), static_cast<int32_t>(bpp),
                                     context.divisors + first);
}

template <typename Sample>
void row_pass_of(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  const size_t group_tasks = plan.full_groups * plan.row_segments;
  const size_t leftover_rows = plan.height - plan.full_groups * plan.rows_per_group;
  const size_t tasks = group_tasks + leftover_rows * plan.row_segments;
  // A whole group to one thread when there are groups enough: its scanlines
  // are then read and written by one core only.
  const size_t chunk =
      plan.full_groups >= tasks_per_thread * static_cast<size_t>(threads) ? plan.row_segments : 1;
  split_across_threads(
      static_cast<int64_t>(tasks), static_cast<int64_t>(chunk), threads,
      [&](int thread, int64_t begin, int64_t end) {
        thread_buffers& own = buffers_of(context, thread);
        for (auto task = static_cast<size_t>(begin); task < static_cast<size_t>(end); ++task) {
          if (task < group_tasks) {
            convolve_group_segment<Sample>(context, own, task / plan.row_segments,
                                   task % plan.row_segments);
          } else {
            const size_t t = task - group_tasks;
            convolve_row_segment<Sample>(context, own,
                                 plan.full_groups * plan.rows_per_group + t / plan.row_segments,
                                 t % plan.row_segments);
          }
        }
      });
}

}  // namespace

void row_pass(const pass_context& context, int threads) {
  if (context.plan.sample_bytes == sizeof(uint16_t))
    row_pass_of<uint16_t>(context, threads);
  else
    row_pass_of<uint8_t>(context, threads);
}
