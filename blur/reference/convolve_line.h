// The reference line convolution.
#pragma once

#include <cstdint>

// Convolves one interleaved byte line of `pixel_count` pixels with `kernel`,
// each channel on its own, every result rounded down. The two lines must not
// overlap. This is the reference arithmetic: every output byte of the blur is
// defined by it.
void convolve_line(const double* kernel, int32_t kernel_length,
                   const uint8_t* source_line, uint8_t* destination_line,
                   int32_t pixel_count, int32_t bytes_per_pixel);
