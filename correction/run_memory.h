// How much memory correcting an image takes, and how much a run may use.
#pragma once

#include <cstdint>

// Bytes a run needs for an image of this size and depth blurred with
// `radius` on `threads` threads: the loaded bitmap, three bitmaps of its
// size with `derived_bits` a pixel (background, result, and the working
// copy that rescaling or saving may make: 8 for every image the program
// corrects as 8-bit greyscale, 16 for a FIT_UINT16 one) and what the blur
// of such a bitmap allocates besides its result (the kernel and every
// thread's working buffers). Saturates at UINT64_MAX instead of wrapping.
uint64_t run_memory_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel, double radius,
                          int threads, uint32_t derived_bits = 8);

// The same before the radius is known: the blur counted with the longest
// kernel built, on thread_count() threads.
uint64_t run_memory_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel,
                          uint32_t derived_bits = 8);

// A thread count lowered to fit a run's memory, and the run's bytes on it.
struct fitted_threads {
  int threads;
  uint64_t needed_bytes;
};

// `threads` lowered to the most whose buffers fit beside the bitmaps within
// run_memory_limit() (the result's bytes are the same on any thread count),
// and the bytes needed on them, the blur counted with the longest kernel
// built. Where even one thread does not fit, the count stays and the figure
// is run_memory_bytes' on it.
fitted_threads fit_threads_to_memory(uint64_t width, uint64_t height, uint64_t bits_per_pixel,
                                     int threads, uint32_t derived_bits = 8);

// A run may use at most this much: the machine's physical memory, and never
// more than largest_run_bytes.
uint64_t run_memory_limit();

// A run's memory figure for one image (fit_threads_to_memory's bytes), and the
// limit it is held to (run_memory_limit()).
struct run_memory_figure {
  uint64_t needed_bytes;
  uint64_t limit_bytes;
};

// The most pixels an image may have and still be admitted under
// run_memory_limit(): each costs at least a byte in each of the three 8-bit
// bitmaps a run makes besides the input.
uint64_t largest_admitted_pixels();

// 4 GiB: an 8-bit image of about 32000 x 32000 pixels (a gigapixel), more
// than any single frame that our users' scanners and cameras make. Beyond it
// the blur alone takes minutes with ordinary radii, and a header claiming
// more is far likelier damaged or hostile than real; it is refused on every
// machine, however much memory it has, so that such files fail alike
// everywhere instead of paging a big machine to a standstill.
constexpr uint64_t largest_run_bytes = uint64_t{4} << 30;
