// The fast blur's two passes over a whole bitmap. Internal to blur/.
#pragma once

#include <cstdint>

#include "blur/simd/kernel_set.h"
#include "image/grey_view.h"

// Blurs every scanline of `source` into `result`, then every column of
// `result` in place, on thread_count() threads, in the kernel set given.
// Both views count `width` pixels of bytes_per_pixel bytes per scanline and
// have the same size; their strides may differ and be negative, and they
// must not overlap. Returns false, having written nothing, when its working
// buffers cannot be allocated.
bool run_blur_passes(const grey_view& source, const writable_grey_view& result,
                     const double* kernel, int32_t kernel_length, unsigned bytes_per_pixel,
                     line_kernels::kernel_set kernels);

// The same for 16-bit samples, one per pixel.
bool run_blur_passes(const grey16_view& source, const writable_grey16_view& result,
                     const double* kernel, int32_t kernel_length,
                     line_kernels::kernel_set kernels);
