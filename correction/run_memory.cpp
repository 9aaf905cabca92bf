/*
 * Adds up the bytes a correction would take from an image's width, height and depth, and sets them
 * against a ceiling. The sums go through saturating helpers, so an absurd size gives a huge figure
 * instead of a small wrapped one. Thread fitting repeats the same sum at several thread counts.
 */
#include "correction/run_memory.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "blur/gaussian_blur.h"
#include "threads/thread_split.h"

namespace {

constexpr uint64_t saturated = std::numeric_limits<uint64_t>::max();
constexpr uint64_t beyond_any_machine = uint64_t{1} << 56;

uint64_t multiply(uint64_t a, uint64_t b) {
  // Dividing first finds the overflow without causing it; the zero test keeps that division
  // defined.
  if (a != 0 && b > saturated / a) return saturated;
  return a * b;
}

uint64_t add(uint64_t a, uint64_t b) { return b > saturated - a ? saturated : a + b; }

// FreeImage pads every scanline to a whole number of 32-bit words.
uint64_t bitmap_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel) {
  const uint64_t line_bits = multiply(width, bits_per_pixel);
  // At 8 bits, a width of 5 is 40 bits, so 71 / 32 gives 2 words and a pitch of 8 bytes. A
  // saturated line_bits still leaves a pitch near 2^61, above beyond_any_machine.
  const uint64_t pitch = multiply(add(line_bits, 31) / 32, 4);
  constexpr uint64_t header_and_palette = 2048;
  return add(multiply(pitch, height), header_and_palette);
}

}  // namespace

uint64_t run_memory_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel, double radius,
                          int threads, uint32_t derived_bits) {
  const uint64_t input = bitmap_bytes(width, height, bits_per_pixel);
  const uint64_t derived = multiply(bitmap_bytes(width, height, derived_bits), 3);
  const uint64_t bitmaps = add(input, derived);
  // Sides beyond 32 bits, or bitmaps beyond any machine's memory, are
  // refused whatever the blur adds.
  if (width > UINT32_MAX || height > UINT32_MAX || bitmaps > beyond_any_machine) return bitmaps;
  // The casts lose nothing, as wider sides have already returned.
  return add(bitmaps, gaussian_blur_working_bytes(static_cast<uint32_t>(width),
                                                  static_cast<uint32_t>(height), derived_bits,
                                                  radius, threads));
}

uint64_t run_memory_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel,
                          uint32_t derived_bits) {
  return run_memory_bytes(width, height, bits_per_pixel,
                          std::numeric_limits<double>::infinity(), thread_count(), derived_bits);
}

fitted_threads fit_threads_to_memory(uint64_t width, uint64_t height, uint64_t bits_per_pixel,
                                     int threads, uint32_t derived_bits) {
  const auto needed_on = [&](int count) {
    return run_memory_bytes(width, height, bits_per_pixel,
                            std::numeric_limits<double>::infinity(), count, derived_bits);
  };
  const uint64_t limit = run_memory_limit();
  const uint64_t needed = needed_on(threads);
  // Past this line one thread fits and `threads` does not, which the bisection relies on.
  if (needed <= limit || threads <= 1 || needed_on(1) > limit) return {threads, needed};
  // The figure grows with the threads: the most that fit, by bisection.
  int fitting = 1;
  int too_many = threads;
  // `fitting` always fits and `too_many` never does. With 8 threads and room for 5, middle goes 4,
  // 6, 5 and the loop ends at 5.
  while (too_many - fitting > 1) {
    const int middle = fitting + (too_many - fitting) / 2;
    (needed_on(middle) <= limit ? fitting : too_many) = middle;
  }
  return {fitting, needed_on(fitting)};
}

uint64_t run_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot determine; the fixed ceiling then holds alone.
  if (pages <= 0 || page_size <= 0) return largest_run_bytes;
  const uint64_t physical =
      multiply(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size));
  return std::min(physical, largest_run_bytes);
}

// An upper bound only: the input, the kernel and the thread buffers also count.
uint64_t largest_admitted_pixels() { return run_memory_limit() / 3; }
