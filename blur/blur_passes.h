// The fast blur's two passes over a whole bitmap. Internal to blur/.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "blur/simd/kernel_set.h"

// Blurs every scanline of `source` into `result`, then every column of
// `result` in place, on thread_count() threads, in the kernel set given. Returns false, having
// written nothing, when its working buffers cannot be allocated.
bool run_blur_passes(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                     int32_t kernel_length, unsigned width, unsigned height,
                     unsigned bytes_per_pixel, line_kernels::kernel_set kernels);
