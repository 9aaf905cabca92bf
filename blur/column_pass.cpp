// The column pass: bands of rows, in place, in blocks of neighbouring bytes
// or, in a narrow bitmap, as one line of whole rows.
#include "blur/column_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "blur/blur_plan.h"
#include "blur/pass_context.h"
#include "blur/simd/line_kernels.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::block_lanes;
using line_kernels::strip_lanes;
using line_kernels::strips;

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
  if (y >= rows.first && y < rows.end) return result_row(context, y);
  uint8_t* edge = context.edges + band * 2 * context.plan.column_middle * context.plan.row_bytes;
  if (y < rows.first) return edge + (y - rows.above) * context.plan.row_bytes;
  return edge + (context.plan.column_middle + y - rows.end) * context.plan.row_bytes;
}

void copy_band_edges(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  if (plan.bands < 2) return;
  split_across_threads(
      static_cast<int64_t>(plan.bands), 1, threads, [&](int, int64_t begin, int64_t end) {
        for (auto band = static_cast<size_t>(begin); band < static_cast<size_t>(end); ++band) {
          const band_rows_span rows = band_of(plan, band);
          for (size_t y = rows.above; y < rows.below_end; ++y) {
            if (y >= rows.first && y < rows.end) continue;
            std::memcpy(const_cast<uint8_t*>(band_row(context, band, rows, y)),
                        result_row(context, y), plan.row_bytes);
          }
        }
      });
}

// One block of `lanes` (at most block_lanes) neighbouring samples of one
// band, from first_sample of each scanline on, in place.
template <typename Sample>
void convolve_band_block(const pass_context& context, thread_buffers& own, size_t band,
                         size_t first_sample, size_t lanes) {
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
    const Sample* start =
        reinterpret_cast<const Sample*>(band_row(context, band, rows, y0)) + first_sample;
    const ptrdiff_t pitch =
        run == 1 ? context.result_pitch : static_cast<ptrdiff_t>(plan.row_bytes);
    const size_t position = lead + y0 - rows.above;
    if (lanes == static_cast<size_t>(block_lanes)) {
      line_kernels::gather_full_block(context.kernels, start, pitch, count_in_run, block,
                                      padded_count, position);
    } else {
      for (size_t k = 0; k < count_in_run; ++k) {
        const Sample* row = line_kernels::byte_offset(start, static_cast<ptrdiff_t>(k) * pitch);
        for (size_t l = 0; l < lanes; ++l)
          *line_kernels::block_element(block, padded_count, position + k, l) =
              static_cast<double>(row[l]);
      }
    }
  }
  Sample* destination = reinterpret_cast<Sample*>(result_row(context, rows.first)) + first_sample;
  if (lanes == static_cast<size_t>(block_lanes)) {
    line_kernels::convolve_block(context.kernels, context.padded_kernel, context.kernel_length,
                                 block, destination, context.result_pitch,
                                 static_cast<int32_t>(count), context.divisors + rows.first);
    return;
  }
  // The last block of a scanline: the lanes past its end must not be stored.
  auto* output = reinterpret_cast<Sample*>(own.bytes);
  line_kernels::convolve_block(context.kernels, context.padded_kernel, context.kernel_length, block,
                               output, block_lanes * sizeof(Sample), static_cast<int32_t>(count),
                               context.divisors + rows.first);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(line_kernels::byte_offset(destination,
                                          static_cast<ptrdiff_t>(k) * context.result_pitch),
                output + k * block_lanes, lanes * sizeof(Sample));
}

// A band of a bitmap narrower than a block: one line whose pixels are whole
// rows (row_samples interleaved channels), convolved along the column.
template <typename Sample>
void convolve_narrow_band(const pass_context& context, thread_buffers& own, size_t band) {
  const blur_plan& plan = context.plan;
  const band_rows_span rows = band_of(plan, band);
  const size_t count = rows.end - rows.first;
  const size_t padded_count = count + 2 * plan.column_middle;
  const size_t lead = rows.above + plan.column_middle - rows.first;
  const size_t channels = plan.row_samples;
  double* line = own.block;
  std::memset(line, 0, lead * channels * sizeof(double));
  for (size_t y = rows.above; y < rows.below_end; ++y) {
    const auto* row = reinterpret_cast<const Sample*>(band_row(context, band, rows, y));
    double* values = line + (lead + y - rows.above) * channels;
    for (size_t c = 0; c < channels; ++c) values[c] = static_cast<double>(row[c]);
  }
  const size_t filled = lead + rows.below_end - rows.above;
  std::memset(line + filled * channels, 0, (padded_count - filled) * channels * sizeof(double));
  auto* output = reinterpret_cast<Sample*>(own.bytes);
  line_kernels::convolve_padded_line(context.kernels, context.kernel, context.kernel_length, line,
                                     output, static_cast<int32_t>(count),
                                     static_cast<int32_t>(channels), context.divisors + rows.first);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(result_row(context, rows.first + k), output + k * channels, plan.row_bytes);
}

// The column pass's share of a scanline that one task takes: a cache line
// of the bitmap, 64 bytes from an aligned address (the first share runs up
// to the first aligned address), so that no two threads write the same
// line. Scanline 0's alignment stands for all: with a pitch that is not a
// multiple of 64 the others differ, which costs speed only.
constexpr size_t cache_line = 64;

struct scanline_shares {
  size_t first;  // samples of the first share
  size_t count;
  size_t samples;  // of each share after the first
};

scanline_shares shares_of(const pass_context& context) {
  const size_t sample_bytes = context.plan.sample_bytes;
  const size_t row_samples = context.plan.row_samples;
  const size_t misalignment = reinterpret_cast<uintptr_t>(context.result_bits) % cache_line;
  const size_t first =
      std::min(row_samples, (cache_line - misalignment) % cache_line / sample_bytes);
  const size_t samples = cache_line / sample_bytes;
  const size_t count = (first > 0 ? 1 : 0) + ceil_div(row_samples - first, samples);
  return {first, count, samples};
}

template <typename Sample>
void column_pass_of(const pass_context& context, int threads) {
  const blur_plan& plan = context.plan;
  copy_band_edges(context, threads);
  if (plan.narrow) {
    split_across_threads(
        static_cast<int64_t>(plan.bands), 1, threads, [&](int thread, int64_t begin, int64_t end) {
          thread_buffers& own = buffers_of(context, thread);
          for (auto band = static_cast<size_t>(begin); band < static_cast<size_t>(end); ++band)
            convolve_narrow_band<Sample>(context, own, band);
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
          size_t first_sample = 0;
          size_t end_sample = shares.first;
          if (shares.first == 0 || share > 0) {
            first_sample = shares.first + (share - (shares.first > 0 ? 1 : 0)) * shares.samples;
            end_sample = std::min(plan.row_samples, first_sample + shares.samples);
          }
          for (size_t sample = first_sample; sample < end_sample; sample += block_lanes)
            convolve_band_block<Sample>(context, own, band, sample,
                                        std::min<size_t>(end_sample - sample, block_lanes));
        }
      });
}

}  // namespace

void column_pass(const pass_context& context, int threads) {
  if (context.plan.sample_bytes == sizeof(uint16_t))
    column_pass_of<uint16_t>(context, threads);
  else
    column_pass_of<uint8_t>(context, threads);
}
