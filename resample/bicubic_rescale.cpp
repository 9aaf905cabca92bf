#include "resample/bicubic_rescale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "blur/gaussian_blur.h"
#include "image/bitmap_view.h"
#include "resample/bicubic_kernels.h"
#include "resample/bicubic_kernels_avx2.h"
#include "threads/thread_split.h"

namespace {

// Mitchell-Netravali cubic with B = C = 1/3, support 2, its coefficients
// computed as the library computes them.
struct bicubic_filter {
  double p0, p2, p3, q0, q1, q2, q3;
};

bicubic_filter make_filter() {
  const double b = 1 / static_cast<double>(3);
  const double c = 1 / static_cast<double>(3);
  return {(6 - 2 * b) / 6,          (-18 + 12 * b + 6 * c) / 6, (12 - 9 * b - 6 * c) / 6,
          (8 * b + 24 * c) / 6,     (-12 * b - 48 * c) / 6,     (6 * b + 30 * c) / 6,
          (-b - 6 * c) / 6};
}

double filter_value(const bicubic_filter& f, double x) {
  x = std::fabs(x);
  if (x < 1) return f.p0 + x * x * (f.p2 + x * f.p3);
  if (x < 2) return f.q0 + x * (f.q1 + x * (f.q2 + x * f.q3));
  return 0;
}

constexpr double filter_support = 2;

// Every output of a table reads `window` weights, zero past its count, and as
// many pixels from its first on: the extra terms add +0.0, which leaves every
// sum as it is (or turns -0.0 into +0.0, the same byte), and a fixed count
// lets the sums of one x run in vector lanes.
using row_filter = decltype(&bicubic_kernels::filter_interleaved_rows);
using column_add = decltype(&bicubic_kernels::add_weighted_row);

struct row_pass {
  const bicubic_weights* table;
  uint32_t window;
  size_t stride;
  std::vector<uint32_t> firsts;
  row_filter filter;
};

row_pass make_row_pass(const bicubic_weights& table, row_filter filter) {
  row_pass pass{&table, 0, 0, {}, filter};
  if (table.outputs.empty()) return pass;
  pass.stride = table.outputs.size() > 1 ? table.outputs[1].weights - table.outputs[0].weights
                                         : table.weights.size();
  pass.window = static_cast<uint32_t>(pass.stride);
  for (const bicubic_contribution& c : table.outputs) pass.firsts.push_back(c.first);
  return pass;
}

// Source rows rows[0..count-1] (count <= lanes) filtered along the row into
// out_rows; lanes beyond count repeat the last row into `spare`.
void filter_rows(const row_pass& pass, const uint8_t* const* rows, uint32_t count,
                 uint32_t source_width, uint8_t* const* out_rows, std::vector<double>& lines,
                 std::vector<uint8_t>& spare) {
  using bicubic_kernels::lanes;
  const auto out_width = static_cast<uint32_t>(pass.firsts.size());
  lines.resize(static_cast<size_t>(source_width + pass.window) * lanes);
  std::fill(lines.begin() + static_cast<ptrdiff_t>(source_width) * lanes, lines.end(), 0.0);
  for (uint32_t l = 0; l < lanes; ++l) {
    const uint8_t* row = rows[l < count ? l : count - 1];
    for (uint32_t x = 0; x < source_width; ++x)
      lines[static_cast<size_t>(x) * lanes + l] = static_cast<double>(row[x]);
  }
  spare.resize(out_width);
  uint8_t* outs[lanes];
  for (uint32_t l = 0; l < lanes; ++l) outs[l] = l < count ? out_rows[l] : spare.data();
  pass.filter(lines.data(), pass.firsts.data(), pass.table->weights.data(), pass.stride, pass.window,
              out_width, outs);
}

// Output scanline y filtered along the columns; `rows` holds source
// scanlines from `first_row` on, `pitch` apart.
void filter_column_row(const bicubic_weights& table, uint32_t y, const uint8_t* rows,
                       ptrdiff_t pitch, uint32_t first_row, uint32_t width, uint8_t* out_row,
                       std::vector<double>& sums, column_add add) {
  const bicubic_contribution& c = table.outputs[y];
  sums.assign(width, 0.0);
  for (uint32_t i = 0; i < c.count; ++i)
    add(sums.data(), rows + static_cast<ptrdiff_t>(c.first + i - first_row) * pitch,
        table.weights[c.weights + i], width);
  for (uint32_t x = 0; x < width; ++x) out_row[x] = bicubic_kernels::to_byte(sums[x]);
}

// Scanline 0 and the signed distance to the next, as in a grey_view.
struct plane {
  uint8_t* bits;
  ptrdiff_t pitch;
  uint32_t width, height;
  uint8_t* row(uint32_t y) const { return bits + static_cast<ptrdiff_t>(y) * pitch; }
};

// Output scanlines per thread's turn, a multiple of the lanes. Filtering
// along the rows first recomputes the rows a turn shares with the next one,
// a few per turn.
constexpr int64_t rows_per_turn = 64;

struct thread_buffers {
  std::vector<double> lines, sums;
  std::vector<uint8_t> band, spare;
};

// Rows first..last-1 of `in` filtered along the row into the same rows of
// `out`, `lanes` at a time.
void filter_row_range(const row_pass& pass, const plane& in, const plane& out, uint32_t first,
                      uint32_t last, thread_buffers& b) {
  using bicubic_kernels::lanes;
  for (uint32_t y = first; y < last; y += lanes) {
    const uint32_t count = std::min(lanes, last - y);
    const uint8_t* rows[lanes];
    uint8_t* outs[lanes];
    for (uint32_t l = 0; l < count; ++l) {
      rows[l] = in.row(y + l);
      outs[l] = out.row(y + l);
    }
    filter_rows(pass, rows, count, in.width, outs, b.lines, b.spare);
  }
}

void rescale_planes(const plane& in, const plane& out, int threads, rescale_loops loops) {
  using bicubic_kernels::lanes;
  const bool rows_change = out.width != in.width;
  const bool columns_change = out.height != in.height;
  const bicubic_weights row_table =
      rows_change ? make_bicubic_weights(out.width, in.width) : bicubic_weights{};
  const bicubic_weights column_table =
      columns_change ? make_bicubic_weights(out.height, in.height) : bicubic_weights{};
  const bool vectors = loops == rescale_loops::widest && vector_path_in_use();
  const row_pass pass = make_row_pass(row_table, vectors
                                                     ? bicubic_kernels::filter_interleaved_rows_avx2
                                                     : bicubic_kernels::filter_interleaved_rows);
  const column_add add =
      vectors ? bicubic_kernels::add_weighted_row_avx2 : bicubic_kernels::add_weighted_row;
  std::vector<thread_buffers> buffers(static_cast<size_t>(threads));
  // The library filters along the rows first when the width shrinks or
  // stays, along the columns first when it grows, and rounds the first
  // pass to bytes when both sides change.
  const bool rows_first = out.width <= in.width;

  split_across_threads(out.height, rows_per_turn, threads, [&](int thread, int64_t begin,
                                                               int64_t end) {
    thread_buffers& b = buffers[static_cast<size_t>(thread)];
    const auto first = static_cast<uint32_t>(begin);
    const auto last = static_cast<uint32_t>(end);
    if (!columns_change) {
      filter_row_range(pass, in, out, first, last, b);
    } else if (!rows_change) {
      for (uint32_t y = first; y < last; ++y)
        filter_column_row(column_table, y, in.bits, in.pitch, 0, in.width, out.row(y), b.sums,
                          add);
    } else if (rows_first) {
      // The source scanlines this turn's outputs read, filtered along the row.
      const uint32_t low = column_table.outputs[first].first;
      uint32_t high = low;
      for (uint32_t y = first; y < last; ++y)
        high = std::max(high, column_table.outputs[y].first + column_table.outputs[y].count);
      b.band.resize(static_cast<size_t>(high - low) * out.width);
      const plane band_in{in.row(low), in.pitch, in.width, high - low};
      const plane band{b.band.data(), static_cast<ptrdiff_t>(out.width), out.width, high - low};
      filter_row_range(pass, band_in, band, 0, high - low, b);
      for (uint32_t y = first; y < last; ++y)
        filter_column_row(column_table, y, b.band.data(), static_cast<ptrdiff_t>(out.width), low,
                          out.width, out.row(y), b.sums, add);
    } else {
      // Each group of output scanlines from its own column-filtered rows.
      b.band.resize(static_cast<size_t>(lanes) * in.width);
      for (uint32_t y = first; y < last; y += lanes) {
        const uint32_t count = std::min(lanes, last - y);
        const uint8_t* rows[lanes];
        uint8_t* outs[lanes];
        for (uint32_t l = 0; l < count; ++l) {
          uint8_t* row = b.band.data() + static_cast<size_t>(l) * in.width;
          filter_column_row(column_table, y + l, in.bits, in.pitch, 0, in.width, row, b.sums, add);
          rows[l] = row;
          outs[l] = out.row(y + l);
        }
        filter_rows(pass, rows, count, in.width, outs, b.lines, b.spare);
      }
    }
  });
}

}  // namespace

bicubic_weights make_bicubic_weights(uint32_t output_size, uint32_t source_size) {
  const bicubic_filter filter = make_filter();
  const double scale = static_cast<double>(output_size) / static_cast<double>(source_size);
  // Reducing widens the filter by the ratio and flattens it to match.
  const double width = scale < 1.0 ? filter_support / scale : filter_support;
  const double filter_scale = scale < 1.0 ? scale : 1.0;
  const auto window = static_cast<size_t>(2 * static_cast<int>(std::ceil(width)) + 1);
  const double offset = 0.5 / scale;

  bicubic_weights table;
  table.outputs.resize(output_size);
  table.weights.assign(static_cast<size_t>(output_size) * window, 0.0);
  for (uint32_t u = 0; u < output_size; ++u) {
    const double center = static_cast<double>(u) / scale + offset;
    const int left_edge = static_cast<int>(center - width + 0.5);
    const int right_edge = static_cast<int>(center + width + 0.5);
    const int left = left_edge > 0 ? left_edge : 0;
    int right = right_edge < static_cast<int>(source_size) ? right_edge
                                                            : static_cast<int>(source_size);
    double* w = table.weights.data() + static_cast<size_t>(u) * window;
    double total = 0;
    for (int i = left; i < right; ++i) {
      const double weight =
          filter_scale * filter_value(filter, filter_scale * (static_cast<double>(i) + 0.5 - center));
      w[i - left] = weight;
      total += weight;
    }
    if (total > 0 && total != 1)
      for (int i = left; i < right; ++i) w[i - left] /= total;
    // Trailing zero weights add nothing and are dropped.
    for (int last = right - left - 1; last >= 0 && w[last] == 0; --last) {
      --right;
      if (right == left) break;
    }
    table.outputs[u] = {static_cast<uint32_t>(left), static_cast<uint32_t>(right - left),
                        static_cast<size_t>(u) * window};
  }
  return table;
}

bool rescale_covers(FIBITMAP* source) {
  return source != nullptr && FreeImage_HasPixels(source) &&
         FreeImage_GetImageType(source) == FIT_BITMAP && FreeImage_GetBPP(source) == 8 &&
         FreeImage_GetColorType(source) == FIC_MINISBLACK && !FreeImage_IsTransparent(source);
}

bool rescale_bicubic_view(const grey_view& source, const writable_grey_view& result, int threads,
                          rescale_loops loops) {
  // The source plane is only read.
  const plane in{const_cast<uint8_t*>(source.scanline0), source.stride, source.width,
                 source.height};
  const plane out{result.scanline0, result.stride, result.width, result.height};
  // The weight tables and each thread's buffers grow as the rows need them.
  try {
    rescale_planes(in, out, threads < 1 ? 1 : threads, loops);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool rescale_bicubic_into(FIBITMAP* source, FIBITMAP* result, int threads, rescale_loops loops) {
  if (!rescale_bicubic_view(view_of(source), view_of(result), threads, loops)) return false;
  FreeImage_CloneMetadata(result, source);
  return true;
}

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height, int threads,
                          rescale_loops loops) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
  if (!rescale_covers(source) ||
      (width == FreeImage_GetWidth(source) && height == FreeImage_GetHeight(source)))
    return FreeImage_Rescale(source, static_cast<int>(width), static_cast<int>(height),
                             FILTER_BICUBIC);
  FIBITMAP* result = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (result != nullptr && !rescale_bicubic_into(source, result, threads, loops)) {
    FreeImage_Unload(result);
    return nullptr;
  }
  return result;
}

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height) {
  return rescale_bicubic(source, width, height, thread_count());
}
