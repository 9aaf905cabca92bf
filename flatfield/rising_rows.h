// How both divisions share the image's rows among threads. Internal to
// flatfield/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "threads/thread_split.h"

// Calls divide(image_row, background_row, result_row, image_stride,
// background_stride, result_stride, rows) for each thread's share of the
// scanlines, starting from the share's row lowest in the result's memory and
// stepping by the strides, so that every thread writes the result in rising
// addresses, which the hardware prefetches best. Views of either depth.
template <typename View, typename WritableView, typename Divide>
void divide_in_rising_rows(const View& image, const View& background, const WritableView& result,
                           Divide divide) {
  const auto rows = static_cast<int64_t>(image.height);
  split_across_threads(rows, 64, thread_count(), [&](int, int64_t begin, int64_t end) {
    if (result.stride < 0) {
      const auto last = static_cast<size_t>(end - 1);
      divide(scanline(image, last), scanline(background, last), scanline(result, last),
             -image.stride, -background.stride, -result.stride, end - begin);
      return;
    }
    const auto first = static_cast<size_t>(begin);
    divide(scanline(image, first), scanline(background, first), scanline(result, first),
           image.stride, background.stride, result.stride, end - begin);
  });
}
