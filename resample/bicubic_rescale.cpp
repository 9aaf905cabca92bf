#include "resample/bicubic_rescale.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>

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

// Filters scanlines begin..end-1 of `source` along the row into `out`.
// `line` holds one source row as doubles, so each byte is converted once.
void filter_rows(const bicubic_weights& table, const uint8_t* source, size_t source_pitch,
                 uint32_t source_width, uint8_t* out, size_t out_pitch, int64_t begin, int64_t end,
                 double* line) {
  const auto out_width = static_cast<uint32_t>(table.outputs.size());
  const double* weights = table.weights.data();
  for (int64_t y = begin; y < end; ++y) {
    const uint8_t* row = source + static_cast<size_t>(y) * source_pitch;
    for (uint32_t x = 0; x < source_width; ++x) line[x] = static_cast<double>(row[x]);
    uint8_t* out_row = out + static_cast<size_t>(y) * out_pitch;
    for (uint32_t x = 0; x < out_width; ++x) {
      const bicubic_contribution& c = table.outputs[x];
      const double* w = weights + c.weights;
      const double* p = line + c.first;
      double value = 0;
      for (uint32_t i = 0; i < c.count; ++i) value += w[i] * p[i];
      out_row[x] = to_byte(value);
    }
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

// Filters output scanlines begin..end-1 along the columns of `source`.
void filter_columns(const bicubic_weights& table, const uint8_t* source, size_t source_pitch,
                    uint32_t width, uint8_t* out, size_t out_pitch, int64_t begin, int64_t end,
                    double* sums) {
  for (int64_t y = begin; y < end; ++y) {
    const bicubic_contribution& c = table.outputs[static_cast<size_t>(y)];
    for (uint32_t x = 0; x < width; ++x) sums[x] = 0;
    for (uint32_t i = 0; i < c.count; ++i)
      add_weighted_row(sums, source + static_cast<size_t>(c.first + i) * source_pitch,
                       table.weights[c.weights + i], width);
    uint8_t* out_row = out + static_cast<size_t>(y) * out_pitch;
    for (uint32_t x = 0; x < width; ++x) out_row[x] = to_byte(sums[x]);
  }
}

// Scanlines per thread's turn: enough to keep a thread's work in cache lines
// of its own, few enough to share out small images.
constexpr int64_t rows_per_chunk = 16;

void rescale_rows(const uint8_t* source, size_t source_pitch, uint32_t source_width,
                  uint32_t height, uint8_t* out, size_t out_pitch, uint32_t out_width,
                  int threads) {
  const bicubic_weights table = make_bicubic_weights(out_width, source_width);
  std::vector<std::vector<double>> lines(static_cast<size_t>(threads));
  split_across_threads(height, rows_per_chunk, threads, [&](int thread, int64_t begin, int64_t end) {
    std::vector<double>& line = lines[static_cast<size_t>(thread)];
    line.resize(source_width);
    filter_rows(table, source, source_pitch, source_width, out, out_pitch, begin, end, line.data());
  });
}

void rescale_columns(const uint8_t* source, size_t source_pitch, uint32_t source_height,
                     uint32_t width, uint8_t* out, size_t out_pitch, uint32_t out_height,
                     int threads) {
  const bicubic_weights table = make_bicubic_weights(out_height, source_height);
  std::vector<std::vector<double>> sums(static_cast<size_t>(threads));
  split_across_threads(out_height, rows_per_chunk, threads, [&](int thread, int64_t begin, int64_t end) {
    std::vector<double>& line = sums[static_cast<size_t>(thread)];
    line.resize(width);
    filter_columns(table, source, source_pitch, width, out, out_pitch, begin, end, line.data());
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

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height, int threads) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
  const unsigned source_width = FreeImage_GetWidth(source);
  const unsigned source_height = FreeImage_GetHeight(source);
  if (!rescale_covers(source) || (width == source_width && height == source_height))
    return FreeImage_Rescale(source, static_cast<int>(width), static_cast<int>(height),
                             FILTER_BICUBIC);
  if (threads < 1) threads = 1;

  FIBITMAP* result = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (result == nullptr) return nullptr;
  const uint8_t* source_bits = FreeImage_GetBits(source);
  const size_t source_pitch = FreeImage_GetPitch(source);
  uint8_t* result_bits = FreeImage_GetBits(result);
  const size_t result_pitch = FreeImage_GetPitch(result);

  // As the library does: along the rows first when the width shrinks or
  // stays, along the columns first when it grows, through an 8-bit
  // intermediate when both sides change.
  const bool rows_first = width <= source_width;
  const bool both = width != source_width && height != source_height;
  std::unique_ptr<uint8_t[]> intermediate;
  if (both) {
    const size_t bytes = rows_first ? static_cast<size_t>(width) * source_height
                                    : static_cast<size_t>(source_width) * height;
    intermediate.reset(new (std::nothrow) uint8_t[bytes]);
    if (intermediate == nullptr) {
      FreeImage_Unload(result);
      return nullptr;
    }
  }

  if (rows_first) {
    if (!both) {
      if (width != source_width)
        rescale_rows(source_bits, source_pitch, source_width, source_height, result_bits,
                     result_pitch, width, threads);
      else
        rescale_columns(source_bits, source_pitch, source_height, width, result_bits,
                        result_pitch, height, threads);
    } else {
      rescale_rows(source_bits, source_pitch, source_width, source_height, intermediate.get(),
                   width, width, threads);
      rescale_columns(intermediate.get(), width, source_height, width, result_bits, result_pitch,
                      height, threads);
    }
  } else if (!both) {
    rescale_rows(source_bits, source_pitch, source_width, source_height, result_bits,
                 result_pitch, width, threads);
  } else {
    rescale_columns(source_bits, source_pitch, source_height, source_width, intermediate.get(),
                    source_width, height, threads);
    rescale_rows(intermediate.get(), source_width, source_width, height, result_bits,
                 result_pitch, width, threads);
  }

  FreeImage_CloneMetadata(result, source);
  return result;
}

FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height) {
  return rescale_bicubic(source, width, height, thread_count());
}
