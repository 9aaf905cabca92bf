// Internal pieces of the blur shared by the fast and the reference versions.
#pragma once

#include <FreeImage.h>
#include <cstdint>

// An 8-bit result gets the source's palette; every result its resolution.
void copy_palette_and_resolution(FIBITMAP* source, FIBITMAP* result, unsigned bits_per_pixel);

// Blurs every scanline of `source` into `result`, then every column of
// `result` in place, on thread_count() threads. Returns false, having
// written nothing, when its working buffers cannot be allocated.
bool run_blur_passes(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                     int32_t kernel_length, unsigned width, unsigned height,
                     unsigned bytes_per_pixel);
