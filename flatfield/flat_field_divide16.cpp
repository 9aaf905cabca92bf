// The fast correction of 16-bit samples. 65536 x 65536 pairs are too many
// for a table, so every sample is divided as divide_sample divides it, in a
// loop the compiler turns into vector divisions: IEEE division and
// multiplication give the same double in a vector lane as in a scalar
// register, and with contraction off the product and the sum stay two
// roundings.
#include <new>
#include <type_traits>

#include "flatfield/flat_field_divide.h"
#include "flatfield/histogram_mode.h"
#include "flatfield/rising_rows.h"

uint16_t divide_sample(uint16_t image, uint16_t background, uint32_t scale) {
  if (image == 0 || background == 0) return 0;
  const double quotient = static_cast<double>(image) / static_cast<double>(background);
  const double scaled = quotient * static_cast<double>(scale);
  const double rounded = scaled + 0.5;
  if (rounded >= 65535.0) return 65535;
  return static_cast<uint16_t>(rounded);
}

namespace {

// Strides in bytes, as the views count them.
template <typename T>
T* step(T* row, ptrdiff_t stride) {
  using byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<byte*>(row) + stride);
}

// Without branches, so that it vectorises: a zero background gives an
// infinite or NaN quotient, which the limit turns into 65535 and the
// selection then into 0. The limit comes before the conversion, so every
// value converted fits. The result may be the image or the background itself
// (same place, same index): each lane reads its samples before it stores.
void divide_rows16(const uint16_t* image_row, const uint16_t* background_row,
                   uint16_t* result_row, ptrdiff_t image_stride, ptrdiff_t background_stride,
                   ptrdiff_t result_stride, unsigned width, int64_t rows, double scale) {
  for (int64_t r = 0; r < rows; ++r) {
#pragma GCC ivdep
    for (unsigned x = 0; x < width; ++x) {
      const uint16_t o = image_row[x];
      const uint16_t b = background_row[x];
      const double quotient = static_cast<double>(o) / static_cast<double>(b);
      const double rounded = quotient * scale + 0.5;
      const double limited = rounded < 65535.0 ? rounded : 65535.0;
      const auto sample = static_cast<uint16_t>(static_cast<int32_t>(limited));
      result_row[x] = ((o == 0) | (b == 0)) ? uint16_t{0} : sample;
    }
    image_row = step(image_row, image_stride);
    background_row = step(background_row, background_stride);
    result_row = step(result_row, result_stride);
  }
}

}  // namespace

bool flat_field_divide_view(const grey16_view& image, const grey16_view& background,
                            const writable_grey16_view& result, uint32_t level) {
  if (background.width != image.width || background.height != image.height ||
      result.width != image.width || result.height != image.height)
    return false;
  try {
    // The mode is taken before any sample is replaced.
    const double scale =
        static_cast<double>(level != 0 ? level : histogram_background_mode(background));
    divide_in_rising_rows(image, background, result,
                          [&](const uint16_t* image_row, const uint16_t* background_row,
                              uint16_t* result_row, ptrdiff_t image_stride,
                              ptrdiff_t background_stride, ptrdiff_t result_stride,
                              int64_t rows) {
                            divide_rows16(image_row, background_row, result_row, image_stride,
                                          background_stride, result_stride, image.width, rows,
                                          scale);
                          });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
