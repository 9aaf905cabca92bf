// The plan of the fast blur's passes and the bytes of their buffers.
#include "blur/blur_plan.h"

#include <algorithm>

#include "blur/simd/line_kernels.h"

namespace {

using line_kernels::block_lanes;

// Outputs per row task: a block of (1024 + 2 middle) positions of 32 lanes
// stays within a core's second-level cache for the usual radii.
constexpr size_t row_segment_outputs = 1024;
// Rows per band, unless more bands are needed to give every thread work.
constexpr size_t band_rows = 1024;
// A band is at least this many times middle rows long. The copied edges,
// 2 middle rows per band, then come to at most an eighth of the bitmap plus
// 2 middle rows, and 2 middle is itself at most an eighth of the height
// whenever there are two bands or more: a quarter of the bitmap at most.
constexpr size_t band_rows_per_middle = 16;

// No line pairs a pixel with a tap farther than pixel_count - 1 from the
// middle: the other taps would only multiply padding zeros, adding +0.0 to
// every sum, so the bytes are the same without them. The cut kernel stays
// longer than the line, so a line that was short stays short and every
// divisor sums the same taps.
int32_t used_length(int32_t kernel_length, size_t pixel_count) {
  const size_t longest = 2 * pixel_count + 1;
  return static_cast<size_t>(kernel_length) > longest ? static_cast<int32_t>(longest)
                                                      : kernel_length;
}

}  // namespace

size_t aligned_bytes(size_t bytes) {
  const size_t rounded = (bytes + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
  return rounded == 0 ? buffer_alignment : rounded;
}

size_t ceil_div(size_t a, size_t b) { return (a + b - 1) / b; }

blur_plan plan_blur(size_t width, size_t height, size_t samples_per_pixel, size_t sample_bytes,
                    int32_t kernel_length, int threads) {
  blur_plan plan{};
  plan.width = width;
  plan.height = height;
  plan.sample_bytes = sample_bytes;
  plan.samples_per_pixel = samples_per_pixel;
  plan.row_samples = width * samples_per_pixel;
  plan.row_bytes = plan.row_samples * sample_bytes;
  plan.row_kernel_length = used_length(kernel_length, width);
  plan.column_kernel_length = used_length(kernel_length, height);
  plan.row_middle = static_cast<size_t>(plan.row_kernel_length / 2);
  plan.column_middle = static_cast<size_t>(plan.column_kernel_length / 2);
  if (width == 0 || height == 0 || samples_per_pixel == 0) return plan;
  const size_t wanted_tasks = tasks_per_thread * static_cast<size_t>(threads < 1 ? 1 : threads);

  plan.rows_per_group = block_lanes / samples_per_pixel;
  plan.full_groups = height / plan.rows_per_group;
  plan.row_segment_length = std::min(width, row_segment_outputs);
  plan.row_segments = ceil_div(width, plan.row_segment_length);

  plan.narrow = plan.row_samples < static_cast<size_t>(block_lanes);
  plan.column_blocks = plan.narrow ? 1 : ceil_div(plan.row_samples, block_lanes);
  const size_t bands_wanted =
      std::max(ceil_div(height, band_rows), ceil_div(wanted_tasks, plan.column_blocks));
  size_t band_length =
      std::max(ceil_div(height, bands_wanted), band_rows_per_middle * plan.column_middle);
  band_length = std::min(band_length, height);
  plan.band_length = band_length;
  plan.bands = ceil_div(height, band_length);

  const size_t row_positions = plan.row_segment_length + 2 * plan.row_middle;
  const size_t band_positions = band_length + 2 * plan.column_middle;
  size_t doubles = band_positions * (plan.narrow ? plan.row_samples : block_lanes);
  if (plan.full_groups > 0) doubles = std::max(doubles, row_positions * block_lanes);
  if (height % plan.rows_per_group != 0)
    doubles = std::max(doubles, row_positions * samples_per_pixel);
  plan.block_doubles = doubles;
  size_t output_samples = band_length * (plan.narrow ? plan.row_samples : block_lanes);
  if (plan.full_groups > 0)
    output_samples = std::max(output_samples, plan.row_segment_length * block_lanes);
  plan.block_output_bytes = output_samples * sample_bytes;
  plan.edge_bytes = plan.bands > 1 ? plan.bands * 2 * plan.column_middle * plan.row_bytes : 0;

  // The column pass takes at most one task per cache line of a scanline and
  // band (one more where the scanline starts within a line).
  const size_t row_tasks = height * plan.row_segments;
  const size_t column_tasks =
      plan.narrow ? plan.bands : plan.bands * (ceil_div(plan.row_bytes, 64) + 1);
  const size_t most_tasks = std::max<size_t>(1, std::max(row_tasks, column_tasks));
  plan.threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads < 1 ? 1 : threads),
                                                   most_tasks));
  return plan;
}

uint64_t blur_plan_bytes(const blur_plan& plan) {
  const auto count = static_cast<uint64_t>(plan.threads < 1 ? 1 : plan.threads);
  uint64_t bytes = count * (aligned_bytes(plan.block_doubles * sizeof(double)) +
                            aligned_bytes(plan.block_output_bytes));
  bytes += aligned_bytes(plan.edge_bytes);
  bytes += aligned_bytes(plan.width * sizeof(double)) + aligned_bytes(plan.height * sizeof(double));
  for (const int32_t length : {plan.row_kernel_length, plan.column_kernel_length})
    bytes += aligned_bytes((static_cast<size_t>(length) + 2 * line_kernels::kernel_padding) *
                           sizeof(double));
  return bytes;
}
