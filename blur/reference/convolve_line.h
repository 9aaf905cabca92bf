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

// The same for a line of 16-bit samples, one channel per pixel: the same
// sums and the same floor, each result a sample 0..65535.
void convolve_line16(const double* kernel, int32_t kernel_length, const uint16_t* source_line,
                     uint16_t* destination_line, int32_t pixel_count);
