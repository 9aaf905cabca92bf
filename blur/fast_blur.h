// The fast blur in a given version of the line arithmetic. The program
// always takes the widest the CPU runs (gaussian_blur, gaussian_blur_into);
// the tests and benchmarks ask for the others to compare them. A set wider
// than the CPU runs is narrowed to what it does. Internal to blur/.
#pragma once

#include <FreeImage.h>

#include "blur/simd/kernel_set.h"
#include "image/grey_view.h"

// gaussian_blur_view, gaussian_blur_into and gaussian_blur
// (blur/gaussian_blur.h), in `kernels`.
bool fast_blur_view(const grey_view& source, double radius, const writable_grey_view& destination,
                    line_kernels::kernel_set kernels);
bool fast_blur_view(const grey16_view& source, double radius,
                    const writable_grey16_view& destination, line_kernels::kernel_set kernels);
bool fast_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination,
                    line_kernels::kernel_set kernels);
FIBITMAP* fast_blur(FIBITMAP* source, double radius, line_kernels::kernel_set kernels);
