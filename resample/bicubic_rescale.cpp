#include "resample/bicubic_rescale.h"

#include <algorithm>
#include <climits>
#include <cmath>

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

uint8_t to_byte(double value) {
  const auto rounded = static_cast<int>(value + 0.5);
  return static_cast<uint8_t>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
}

// Every output of a table reads `window` weights, zero past its count, and as
// many pixels from its first on: the extra terms add +0.0, which leaves every
// sum as it is (or turns -0.0 into +0.0, the same byte), and a fixed count
// lets the compiler unroll the sum.
uint32_t window_of(const bicubic_weights& table) {
  return table.outputs.size() > 1
             ? static_cast<uint32_t>(table.outputs[1].weights - table.outputs[0].weights)
             : static_cast<uint32_t>(table.weights.size());
}

// One scanline filtered along the row. `line` holds source_width + window
// doubles: the row's bytes converted once, then zeros.
void filter_row(const bicubic_weights& table, uint32_t window, const uint8_t* row,
                uint32_t source_width, uint8_t* out_row, double* line) {
  for (uint32_t x = 0; x < source_width; ++x) line[x] = static_cast<double>(row[x]);
  for (uint32_t x = source_width; x < source_width + window; ++x) line[x] = 0;
  const double* weights = table.weights.data();
  const auto out_width = static_cast<uint32_t>(table.outputs.size());
  for (uint32_t x = 0; x < out_width; ++x) {
    const bicubic_contribution& c = table.outputs[x];
    const double* w = weights + c.weights;
    const double* p = line + c.first;
    double value = 0;
    for (uint32_t i = 0; i < window; ++i) value += w[i] * p[i];
    out_row[x] = to_byte(value);
  }
}

// sums[x] += weight * row[x]: one multiply and one add per pixel, each
// rounded, whatever vector width the CPU gives the loop.
__attribute__((target_clones("avx2", "default"))) void add_weighted_row(double* sums,
                                                                          const uint8_t* row,
                                                                          double weight,
                                                                          uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) sums[x] += weight * static_cast<double>(row[x]);
}

// Output scanline y filtered along the columns; `rows[r]` is source scanline
// r, `first_row` the first that `rows` holds.
void filter_column_row(const bicubic_weights& table, uint32_t y, const uint8_t* rows,
                       size_t pitch, uint32_t first_row, uint32_t width, uint8_t* out_row,
                       double* sums) {
  const bicubic_contribution& c = table.outputs[y];
  for (uint32_t x = 0; x < width; ++x) sums[x] = 0;
  for (uint32_t i = 0; i < c.count; ++i)
    add_weighted_row(sums, rows + static_cast<size_t>(c.first + i - first_row) * pitch,
                     table.weights[c.weights + i], width);
  for (uint32_t x = 0; x < width; ++x) out_row[x] = to_byte(sums[x]);
}

struct plane {
  const uint8_t* bits;
  size_t pitch;
  uint32_t width, height;
};

struct output_plane {
  uint8_t* bits;
  size_t pitch;
  uint32_t width, height;
};

uint8_t* row_of(const output_plane& p, uint32_t y) { return p.bits + static_cast<size_t>(y) * p.pitch; }
const uint8_t* row_of(const plane& p, uint32_t y) { return p.bits + static_cast<size_t>(y) * p.pitch; }

// Output scanlines per thread's turn. Rows-then-columns recomputes the rows
// shared with the neighbouring turns, a few per turn.
constexpr int64_t rows_per_turn = 64;

struct thread_buffers {
  std::vector<double> doubles;
  std::vector<uint8_t> bytes;
};

void rescale_planes(const plane& in, const output_plane& out, int threads) {
  const bool rows_change = out.width != in.width;
  const bool columns_change = out.height != in.height;
  const bicubic_weights row_table =
      rows_change ? make_bicubic_weights(out.width, in.width) : bicubic_weights{};
  const bicubic_weights column_table =
      columns_change ? make_bicubic_weights(out.height, in.height) : bicubic_weights{};
  const uint32_t window = rows_change ? window_of(row_table) : 0;
  const size_t line_doubles = std::max<size_t>(in.width + window, in.width);
  std::vector<thread_buffers> buffers(static_cast<size_t>(threads));
  // The library filters along the rows first when the width shrinks or
  // stays, along the columns first when it grows, and rounds the first
  // pass to bytes when both sides change.
  const bool rows_first = out.width <= in.width;

  split_across_threads(out.height, rows_per_turn, threads, [&](int thread, int64_t begin,
                                                               int64_t end) {
    thread_buffers& b = buffers[static_cast<size_t>(thread)];
    b.doubles.resize(line_doubles);
    const auto first = static_cast<uint32_t>(begin);
    const auto last = static_cast<uint32_t>(end);
    if (!columns_change) {
      for (uint32_t y = first; y < last; ++y)
        filter_row(row_table, window, row_of(in, y), in.width, row_of(out, y), b.doubles.data());
    } else if (!rows_change) {
      for (uint32_t y = first; y < last; ++y)
        filter_column_row(column_table, y, in.bits, in.pitch, 0, in.width, row_of(out, y),
                          b.doubles.data());
    } else if (rows_first) {
      // The source scanlines this turn's outputs read, filtered along the row.
      const uint32_t low = column_table.outputs[first].first;
      uint32_t high = low;
      for (uint32_t y = first; y < last; ++y)
        high = std::max(high, column_table.outputs[y].first + column_table.outputs[y].count);
      b.bytes.resize(static_cast<size_t>(high - low) * out.width);
      for (uint32_t r = low; r < high; ++r)
        filter_row(row_table, window, row_of(in, r), in.width,
                   b.bytes.data() + static_cast<size_t>(r - low) * out.width, b.doubles.data());
      std::vector<double>& sums = b.doubles;
      for (uint32_t y = first; y < last; ++y)
        filter_column_row(column_table, y, b.bytes.data(), out.width, low, out.width,
                          row_of(out, y), sums.data());
    } else {
      // Each output scanline from its own column-filtered source-width row.
      b.bytes.resize(in.width);
      std::vector<double> sums(in.width);
      for (uint32_t y = first; y < last; ++y) {
        filter_column_row(column_table, y, in.bits, in.pitch, 0, in.width, b.bytes.data(),
                          sums.data());
        filter_row(row_table, window, b.bytes.data(), in.width, row_of(out, y), b.doubles.data());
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

void rescale_bicubic_into(FIBITMAP* source, FIBITMAP* result, int threads) {
  const plane in{FreeImage_GetBits(source), FreeImage_GetPitch(source), FreeImage_GetWidth(source),
                 FreeImage_GetHeight(source)};
  const output_plane out{FreeImage_GetBits(result), FreeImage_GetPitch(result),
                         FreeImage_GetWidth(result), FreeImage_GetHeight(result)};
  rescale_planes(in, out, threads < 1 ? 1 : threads);
  FreeImage_CloneMetadata(result, source);
}

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height, int threads) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
  if (!rescale_covers(source) ||
      (width == FreeImage_GetWidth(source) && height == FreeImage_GetHeight(source)))
    return FreeImage_Rescale(source, static_cast<int>(width), static_cast<int>(height),
                             FILTER_BICUBIC);
  FIBITMAP* result = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (result != nullptr) rescale_bicubic_into(source, result, threads);
  return result;
}

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height) {
  return rescale_bicubic(source, width, height, thread_count());
}
