// The two passes of the fast blur, spread over threads as blur_plan says.
//
// A block holds block_lanes lines side by side, one per vector lane, as
// line_kernels::block_element lays them out: every load is aligned and each
// position's values for 8 lines share one cache line. A task gathers the
// positions it needs (its outputs and middle more on either side, zeros
// beyond the line's ends) into its thread's block, convolves them and
// stores the bytes. Zeros add +0.0 to every sum, and each output is divided
// by the divisor of its place in the whole line, so a segment of a line
// gives exactly the bytes that the whole line gives there.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/blur_passes.h"
#include "blur/line_kernels.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::block_lanes;
using line_kernels::strip_lanes;
using line_kernels::strips;

constexpr size_t buffer_alignment = 64;
// Outputs per row task: a block of (1024 + 2 middle) positions of 32 lanes
// stays within a core's second-level cache for the usual radii.
constexpr size_t row_segment_outputs = 1024;
// Rows per band, unless more bands are needed to give every thread work.
constexpr size_t band_rows = 1024;
// Tasks wanted per thread in a pass, so that uneven tasks even out.
constexpr size_t tasks_per_thread = 4;
// A band is at least this many times middle rows long. The copied edges,
// 2 middle rows per band, then come to at most an eighth of the bitmap plus
// 2 middle rows, and 2 middle is itself at most an eighth of the height
// whenever there are two bands or more: a quarter of the bitmap at most.
constexpr size_t band_rows_per_middle = 16;

size_t ceil_div(size_t a, size_t b) { return (a + b - 1) / b; }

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
  size_t band_length = std::max(ceil_div(height, bands_wanted),
                                band_rows_per_middle * plan.column_middle);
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
  return plan;
}

uint64_t blur_plan_bytes(const blur_plan& plan, int threads) {
  const auto count = static_cast<uint64_t>(threads < 1 ? 1 : threads);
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

struct thread_buffers {
  double* block;
  uint8_t* bytes;
  bool touched;
};

// What both passes read: the plan, the pixel memory and each pass's kernel
// and divisors.
struct pass_context {
  const blur_plan& plan;
  const uint8_t* source_bits;
  size_t source_pitch;
  uint8_t* result_bits;
  size_t result_pitch;
  const double* kernel;         // the pass's taps
  const double* padded_kernel;  // the same with kernel_padding zeros on each side
  int32_t kernel_length;
  const double* divisors;  // one per position of the whole line
  uint8_t* edges;          // column pass: row-pass bytes beyond each band
  std::vector<thread_buffers>& buffers;
};

thread_buffers& buffers_of(const pass_context& context, int thread) {
  thread_buffers& own = context.buffers[static_cast<size_t>(thread)];
  if (!own.touched) {
    std::memset(own.block, 0, context.plan.block_doubles * sizeof(double));
    own.touched = true;
  }
  return own;
}

// Zeros at the positions of a block before `lead` and from lead + count on,
// in every lane: the padding beyond the line's ends.
void clear_outside(double* block, size_t padded_count, size_t lead, size_t count) {
  for (int32_t s = 0; s < strips; ++s) {
    double* strip = block + static_cast<size_t>(s) * padded_count * strip_lanes;
    std::memset(strip, 0, lead * strip_lanes * sizeof(double));
    std::memset(strip + (lead + count) * strip_lanes, 0,
                (padded_count - lead - count) * strip_lanes * sizeof(double));
  }
}

// The part of a line that a run of outputs reads: outputs first..first+count
// read pixels begin..end, which sit at positions lead.. of the padded run.
struct source_span {
  size_t begin;
  size_t end;
  size_t lead;
};

source_span span_of(size_t first, size_t count, size_t middle, size_t pixel_count) {
  const size_t begin = first > middle ? first - middle : 0;
  const size_t end = std::min(pixel_count, first + count + middle);
  return {begin, end, begin + middle - first};
}

// Interleaved pixels into lanes: channel c of pixel x goes to lane
// first_lane + c at position position + x.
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
void scatter_pixels(const uint8_t* bytes, size_t count, size_t bytes_per_pixel,
                    size_t first_lane, uint8_t* pixels) {
  for (size_t x = 0; x < count; ++x)
    for (size_t c = 0; c < bytes_per_pixel; ++c)
      pixels[x * bytes_per_pixel + c] = bytes[x * block_lanes + first_lane + c];
}

// One segment of one full group of scanlines.
void convolve_group_segment(const pass_context& context, thread_buffers& own, size_t group,
                            size_t segment) {
  const blur_plan& plan = context.plan;
  const size_t bpp = plan.bytes_per_pixel;
  const size_t first = segment * plan.row_segment_length;
  const size_t count = std::min(plan.width - first, plan.row_segment_length);
  const size_t padded_count = count + 2 * plan.row_middle;
  const source_span span = span_of(first, count, plan.row_middle, plan.width);
  const size_t first_row = group * plan.rows_per_group;
  double* block = own.block;

  clear_outside(block, padded_count, span.lead, span.end - span.begin);
  if (bpp == 1) {
    for (size_t s = 0; s < static_cast<size_t>(strips); ++s) {
      const uint8_t* rows[strip_lanes];
      for (size_t i = 0; i < static_cast<size_t>(strip_lanes); ++i)
        rows[i] = context.source_bits + (first_row + s * strip_lanes + i) * context.source_pitch +
                  span.begin;
      line_kernels::gather_strip_rows(
          rows, span.end - span.begin,
          line_kernels::block_element(block, padded_count, span.lead, s * strip_lanes));
    }
  } else {
    for (size_t l = 0; l < plan.rows_per_group; ++l)
      gather_pixels(context.source_bits + (first_row + l) * context.source_pitch + span.begin * bpp,
                    span.end - span.begin, bpp, block, padded_count, span.lead, l * bpp);
  }
  line_kernels::convolve_block(context.padded_kernel, context.kernel_length, block, own.bytes,
                               block_lanes, static_cast<int32_t>(count),
                               context.divisors + first);
  if (bpp == 1) {
    for (size_t s = 0; s < static_cast<size_t>(strips); ++s) {
      uint8_t* rows[strip_lanes];
      for (size_t i = 0; i < static_cast<size_t>(strip_lanes); ++i)
        rows[i] = context.result_bits + (first_row + s * strip_lanes + i) * context.result_pitch +
                  first;
      line_kernels::scatter_strip_rows(own.bytes + s * strip_lanes, count, rows, strip_lanes);
    }
  } else {
    for (size_t l = 0; l < plan.rows_per_group; ++l)
      scatter_pixels(own.bytes, count, bpp, l * bpp,
                     context.result_bits + (first_row + l) * context.result_pitch + first * bpp);
  }
}

// Widens count pixels of bytes_per_pixel bytes into a padded line of doubles
// whose real pixels start at position `lead`; zeros elsewhere.
void fill_padded_line(double* line, size_t padded_count, size_t lead, const uint8_t* pixels,
                      size_t count, size_t bytes_per_pixel) {
  std::memset(line, 0, lead * bytes_per_pixel * sizeof(double));
  line_kernels::widen_bytes(pixels, line + lead * bytes_per_pixel, count * bytes_per_pixel);
  std::memset(line + (lead + count) * bytes_per_pixel, 0,
              (padded_count - lead - count) * bytes_per_pixel * sizeof(double));
}

// One segment of a scanline after the last full group, along the line.
void convolve_row_segment(const pass_context& context, thread_buffers& own, size_t row,
                          size_t segment) {
  const blur_plan& plan = context.plan;
  const size_t bpp = plan.bytes_per_pixel;
  const size_t first = segment * plan.row_segment_length;
  const size_t count = std::min(plan.width - first, plan.row_segment_length);
  const size_t padded_count = count + 2 * plan.row_middle;
  const source_span span = span_of(first, count, plan.row_middle, plan.width);
  fill_padded_line(own.block, padded_count, span.lead,
                   context.source_bits + row * context.source_pitch + span.begin * bpp,
                   span.end - span.begin, bpp);
  line_kernels::convolve_padded_line(context.kernel, context.kernel_length, own.block,
                                     context.result_bits + row * context.result_pitch + first * bpp,
                                     static_cast<int32_t>(count), static_cast<int32_t>(bpp),
                                     context.divisors + first);
}

void row_pass(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  const size_t group_tasks = plan.full_groups * plan.row_segments;
  const size_t leftover_rows = plan.height - plan.full_groups * plan.rows_per_group;
  const size_t tasks = group_tasks + leftover_rows * plan.row_segments;
  // A whole group to one thread when there are groups enough: its scanlines
  // are then read and written by one core only.
  const size_t chunk =
      plan.full_groups >= tasks_per_thread * static_cast<size_t>(threads) ? plan.row_segments : 1;
  split_across_threads(static_cast<int64_t>(tasks), static_cast<int64_t>(chunk), threads,
                       [&](int thread, int64_t begin, int64_t end) {
                         thread_buffers& own = buffers_of(context, thread);
                         for (auto task = static_cast<size_t>(begin);
                              task < static_cast<size_t>(end); ++task) {
                           if (task < group_tasks) {
                             convolve_group_segment(context, own, task / plan.row_segments,
                                                    task % plan.row_segments);
                           } else {
                             const size_t t = task - group_tasks;
                             convolve_row_segment(context, own,
                                                  plan.full_groups * plan.rows_per_group +
                                                      t / plan.row_segments,
                                                  t % plan.row_segments);
                           }
                         }
                       });
}

// The rows of a band and the row-pass rows around it that it reads.
struct band_rows_span {
  size_t first;      // first row of the band
  size_t end;        // one past its last row
  size_t above;      // first row read above it
  size_t below_end;  // one past the last row read below it
};

band_rows_span band_of(const blur_plan& plan, size_t band) {
  const size_t first = band * plan.band_length;
  const size_t end = std::min(plan.height, first + plan.band_length);
  const size_t above = first > plan.column_middle ? first - plan.column_middle : 0;
  const size_t below_end = std::min(plan.height, end + plan.column_middle);
  return {first, end, above, below_end};
}

// Where row y, as the row pass left it, can be read by band `band`: its own
// rows in the bitmap, the others in the copies made before the pass.
const uint8_t* band_row(const pass_context& context, size_t band, const band_rows_span& rows,
                        size_t y) {
  if (y >= rows.first && y < rows.end) return context.result_bits + y * context.result_pitch;
  uint8_t* edge = context.edges + band * 2 * context.plan.column_middle * context.plan.row_bytes;
  if (y < rows.first) return edge + (y - rows.above) * context.plan.row_bytes;
  return edge + (context.plan.column_middle + y - rows.end) * context.plan.row_bytes;
}

void copy_band_edges(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  if (plan.bands < 2) return;
  split_across_threads(static_cast<int64_t>(plan.bands), 1, threads,
                       [&](int, int64_t begin, int64_t end) {
                         for (auto band = static_cast<size_t>(begin);
                              band < static_cast<size_t>(end); ++band) {
                           const band_rows_span rows = band_of(plan, band);
                           for (size_t y = rows.above; y < rows.below_end; ++y) {
                             if (y >= rows.first && y < rows.end) continue;
                             std::memcpy(const_cast<uint8_t*>(band_row(context, band, rows, y)),
                                         context.result_bits + y * context.result_pitch,
                                         plan.row_bytes);
                           }
                         }
                       });
}

// One block of `lanes` (at most block_lanes) neighbouring bytes of one
// band, from first_byte of each scanline on, in place.
void convolve_band_block(const pass_context& context, thread_buffers& own, size_t band,
                         size_t first_byte, size_t lanes) {
  const blur_plan& plan = context.plan;
  const band_rows_span rows = band_of(plan, band);
  const size_t count = rows.end - rows.first;
  const size_t padded_count = count + 2 * plan.column_middle;
  const size_t lead = rows.above + plan.column_middle - rows.first;
  double* block = own.block;

  clear_outside(block, padded_count, lead, rows.below_end - rows.above);
  // Three runs of consecutive rows: the copied rows above, the band's own
  // rows, the copied rows below.
  const size_t run_begins[3] = {rows.above, rows.first, rows.end};
  const size_t run_ends[3] = {rows.first, rows.end, rows.below_end};
  for (int run = 0; run < 3; ++run) {
    const size_t y0 = run_begins[run];
    const size_t count_in_run = run_ends[run] - y0;
    if (count_in_run == 0) continue;
    const uint8_t* start = band_row(context, band, rows, y0) + first_byte;
    const size_t pitch = run == 1 ? context.result_pitch : plan.row_bytes;
    const size_t position = lead + y0 - rows.above;
    if (lanes == static_cast<size_t>(block_lanes)) {
      line_kernels::gather_full_block(start, pitch, count_in_run, block, padded_count, position);
    } else {
      for (size_t k = 0; k < count_in_run; ++k)
        for (size_t l = 0; l < lanes; ++l)
          *line_kernels::block_element(block, padded_count, position + k, l) =
              static_cast<double>(start[k * pitch + l]);
    }
  }
  uint8_t* destination = context.result_bits + rows.first * context.result_pitch + first_byte;
  if (lanes == static_cast<size_t>(block_lanes)) {
    line_kernels::convolve_block(context.padded_kernel, context.kernel_length, block, destination,
                                 context.result_pitch, static_cast<int32_t>(count),
                                 context.divisors + rows.first);
    return;
  }
  // The last block of a scanline: the lanes past its end must not be stored.
  line_kernels::convolve_block(context.padded_kernel, context.kernel_length, block, own.bytes,
                               block_lanes, static_cast<int32_t>(count),
                               context.divisors + rows.first);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(destination + k * context.result_pitch, own.bytes + k * block_lanes, lanes);
}

// A band of a bitmap narrower than a block: one line whose pixels are whole
// rows (row_bytes interleaved channels), convolved along the column.
void convolve_narrow_band(const pass_context& context, thread_buffers& own, size_t band) {
  const blur_plan& plan = context.plan;
  const band_rows_span rows = band_of(plan, band);
  const size_t count = rows.end - rows.first;
  const size_t padded_count = count + 2 * plan.column_middle;
  const size_t lead = rows.above + plan.column_middle - rows.first;
  const size_t channels = plan.row_bytes;
  double* line = own.block;
  std::memset(line, 0, lead * channels * sizeof(double));
  for (size_t y = rows.above; y < rows.below_end; ++y) {
    const uint8_t* row = band_row(context, band, rows, y);
    double* values = line + (lead + y - rows.above) * channels;
    for (size_t c = 0; c < channels; ++c) values[c] = static_cast<double>(row[c]);
  }
  const size_t filled = lead + rows.below_end - rows.above;
  std::memset(line + filled * channels, 0, (padded_count - filled) * channels * sizeof(double));
  line_kernels::convolve_padded_line(context.kernel, context.kernel_length, line, own.bytes,
                                     static_cast<int32_t>(count), static_cast<int32_t>(channels),
                                     context.divisors + rows.first);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(context.result_bits + (rows.first + k) * context.result_pitch,
                own.bytes + k * channels, channels);
}

// The column pass's share of a scanline that one task takes: a cache line
// of the bitmap, 64 bytes from an aligned address (the first share runs up
// to the first aligned address), so that no two threads write the same
// line. Scanline 0's alignment stands for all: with a pitch that is not a
// multiple of 64 the others differ, which costs speed only.
constexpr size_t cache_line = 64;

struct scanline_shares {
  size_t first;  // bytes of the first share
  size_t count;
};

scanline_shares shares_of(const pass_context& context) {
  const size_t misalignment = reinterpret_cast<uintptr_t>(context.result_bits) % cache_line;
  const size_t first = std::min(context.plan.row_bytes, (cache_line - misalignment) % cache_line);
  const size_t count = (first > 0 ? 1 : 0) + ceil_div(context.plan.row_bytes - first, cache_line);
  return {first, count};
}

void column_pass(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  copy_band_edges(context, threads);
  if (plan.narrow) {
    split_across_threads(static_cast<int64_t>(plan.bands), 1, threads,
                         [&](int thread, int64_t begin, int64_t end) {
                           thread_buffers& own = buffers_of(context, thread);
                           for (auto band = static_cast<size_t>(begin);
                                band < static_cast<size_t>(end); ++band)
                             convolve_narrow_band(context, own, band);
                         });
    return;
  }
  // Band by band, so that the shares a thread takes one after another lie
  // on the same pages.
  const scanline_shares shares = shares_of(context);
  const size_t tasks = plan.bands * shares.count;
  split_across_threads(
      static_cast<int64_t>(tasks), 2, threads, [&](int thread, int64_t begin, int64_t end) {
        thread_buffers& own = buffers_of(context, thread);
        for (auto task = static_cast<size_t>(begin); task < static_cast<size_t>(end); ++task) {
          const size_t band = task / shares.count;
          const size_t share = task % shares.count;
          size_t first_byte = 0;
          size_t end_byte = shares.first;
          if (shares.first == 0 || share > 0) {
            first_byte = shares.first + (share - (shares.first > 0 ? 1 : 0)) * cache_line;
            end_byte = std::min(plan.row_bytes, first_byte + cache_line);
          }
          for (size_t byte = first_byte; byte < end_byte; byte += block_lanes)
            convolve_band_block(context, own, band, byte,
                                std::min<size_t>(end_byte - byte, block_lanes));
        }
      });
}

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
  const int threads = thread_count();
  const blur_plan plan = plan_blur(width, height, bytes_per_pixel, kernel_length, threads);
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
  line_kernels::fill_divisors(column_taps, plan.column_kernel_length,
                              static_cast<int32_t>(height), column_divisors);

  uint8_t* result_bits = FreeImage_GetBits(result);
  const size_t result_pitch = FreeImage_GetPitch(result);
  const pass_context rows{plan,        FreeImage_GetBits(source), FreeImage_GetPitch(source),
                          result_bits, result_pitch,              row_taps,
                          row_padded,  plan.row_kernel_length,    row_divisors,
                          nullptr,     per_thread};
  row_pass(rows, threads);
  const pass_context columns{plan,          result_bits,   result_pitch,
                             result_bits,   result_pitch,  column_taps,
                             column_padded, plan.column_kernel_length,
                             column_divisors, edges,       per_thread};
  column_pass(columns, threads);
  return true;
}
