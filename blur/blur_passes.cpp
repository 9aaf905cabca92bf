// The plan of the fast blur's passes and the buffers they run in.
#include "blur/blur_passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/simd/line_kernels.h"
#include "blur/pass_context.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::block_lanes;

constexpr size_t buffer_alignment = 64;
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

size_t aligned_bytes(size_t bytes) {
  const size_t rounded = (bytes + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
  return rounded == 0 ? buffer_alignment : rounded;
}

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

const double* used_taps(const double* kernel, int32_t kernel_length, int32_t used) {
  return kernel + (kernel_length / 2 - used / 2);
}

}  // namespace

thread_buffers& buffers_of(const pass_context& context, int thread) {
  thread_buffers& own = context.buffers[static_cast<size_t>(thread)];
  if (!own.touched) {
    std::memset(own.block, 0, context.plan.block_doubles * sizeof(double));
    own.touched = true;
  }
  return own;
}

void clear_outside(double* block, size_t padded_count, size_t lead, size_t count) {
  using line_kernels::strip_lanes;
  for (int32_t s = 0; s < line_kernels::strips; ++s) {
    double* strip = block + static_cast<size_t>(s) * padded_count * strip_lanes;
    std::memset(strip, 0, lead * strip_lanes * sizeof(double));
    std::memset(strip + (lead + count) * strip_lanes, 0,
                (padded_count - lead - count) * strip_lanes * sizeof(double));
  }
}

source_span span_of(size_t first, size_t count, size_t middle, size_t pixel_count) {
  const size_t begin = first > middle ? first - middle : 0;
  const size_t end = std::min(pixel_count, first + count + middle);
  return {begin, end, begin + middle - first};
}

size_t ceil_div(size_t a, size_t b) { return (a + b - 1) / b; }

blur_plan plan_blur(size_t width, size_t height, size_t bytes_per_pixel, int32_t kernel_length,
                    int threads) {
  blur_plan plan{};
  plan.width = width;
  plan.height = height;
  plan.bytes_per_pixel = bytes_per_pixel;
  plan.row_bytes = width * bytes_per_pixel;
  plan.row_kernel_length = used_length(kernel_length, width);
  plan.column_kernel_length = used_length(kernel_length, height);
  plan.row_middle = static_cast<size_t>(plan.row_kernel_length / 2);
  plan.column_middle = static_cast<size_t>(plan.column_kernel_length / 2);
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return plan;
  const size_t wanted_tasks = tasks_per_thread * static_cast<size_t>(threads < 1 ? 1 : threads);

  plan.rows_per_group = block_lanes / bytes_per_pixel;
  plan.full_groups = height / plan.rows_per_group;
  plan.row_segment_length = std::min(width, row_segment_outputs);
  plan.row_segments = ceil_div(width, plan.row_segment_length);

  plan.narrow = plan.row_bytes < static_cast<size_t>(block_lanes);
  plan.column_blocks = plan.narrow ? 1 : ceil_div(plan.row_bytes, block_lanes);
  const size_t bands_wanted =
      std::max(ceil_div(height, band_rows), ceil_div(wanted_tasks, plan.column_blocks));
  size_t band_length =
      std::max(ceil_div(height, bands_wanted), band_rows_per_middle * plan.column_middle);
  band_length = std::min(band_length, height);
  plan.band_length = band_length;
  plan.bands = ceil_div(height, band_length);

  const size_t row_positions = plan.row_segment_length + 2 * plan.row_middle;
  const size_t band_positions = band_length + 2 * plan.column_middle;
  size_t doubles = band_positions * (plan.narrow ? plan.row_bytes : block_lanes);
  if (plan.full_groups > 0) doubles = std::max(doubles, row_positions * block_lanes);
  if (height % plan.rows_per_group != 0)
    doubles = std::max(doubles, row_positions * bytes_per_pixel);
  plan.block_doubles = doubles;
  plan.block_output_bytes = band_length * (plan.narrow ? plan.row_bytes : block_lanes);
  if (plan.full_groups > 0)
    plan.block_output_bytes =
        std::max(plan.block_output_bytes, plan.row_segment_length * block_lanes);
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

namespace {

// Buffers of the passes, freed together; each thread zeroes its own block
// when it first takes a task, so that its pages are first touched there.
struct pass_buffers {
  std::vector<void*> owned;

  template <typename T>
  T* add(size_t bytes) {
    void* memory = std::aligned_alloc(buffer_alignment, aligned_bytes(bytes));
    owned.push_back(memory);
    return static_cast<T*>(memory);
  }
  bool complete() const {
    return std::none_of(owned.begin(), owned.end(), [](void* p) { return p == nullptr; });
  }
  ~pass_buffers() {
    for (void* buffer : owned) std::free(buffer);
  }
};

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

}  // namespace

bool run_blur_passes(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                     int32_t kernel_length, unsigned width, unsigned height,
                     unsigned bytes_per_pixel) {
  const blur_plan plan = plan_blur(width, height, bytes_per_pixel, kernel_length, thread_count());
  const int threads = plan.threads;
  if (plan.rows_per_group == 0) return true;  // nothing to blur

  pass_buffers buffers;
  std::vector<thread_buffers> per_thread(static_cast<size_t>(threads));
  for (thread_buffers& own : per_thread) {
    own.block = buffers.add<double>(plan.block_doubles * sizeof(double));
    own.bytes = buffers.add<uint8_t>(plan.block_output_bytes);
    own.touched = false;
  }
  auto* edges = buffers.add<uint8_t>(plan.edge_bytes);
  auto* row_divisors = buffers.add<double>(plan.width * sizeof(double));
  auto* column_divisors = buffers.add<double>(plan.height * sizeof(double));
  const double* row_taps = used_taps(kernel, kernel_length, plan.row_kernel_length);
  const double* column_taps = used_taps(kernel, kernel_length, plan.column_kernel_length);
  const double* row_padded = padded_copy(buffers, row_taps, plan.row_kernel_length);
  const double* column_padded = padded_copy(buffers, column_taps, plan.column_kernel_length);
  if (!buffers.complete()) return false;

  line_kernels::fill_divisors(row_taps, plan.row_kernel_length, static_cast<int32_t>(width),
                              row_divisors);
  line_kernels::fill_divisors(column_taps, plan.column_kernel_length, static_cast<int32_t>(height),
                              column_divisors);

  uint8_t* result_bits = FreeImage_GetBits(result);
  const size_t result_pitch = FreeImage_GetPitch(result);
  const pass_context rows{plan,
                          FreeImage_GetBits(source),
                          FreeImage_GetPitch(source),
                          result_bits,
                          result_pitch,
                          row_taps,
                          row_padded,
                          plan.row_kernel_length,
                          row_divisors,
                          nullptr,
                          per_thread};
  row_pass(rows, threads);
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
                             per_thread};
  column_pass(columns, threads);
  return true;
}
