// The fast line arithmetic over one line, for comparing it with
// convolve_line in tests, fuzzing and benchmarks: the program itself
// convolves whole bitmaps and reuses its working lines.
#pragma once

#include <cstdint>

#include "blur/simd/kernel_set.h"

// The same bytes as convolve_line, computed several outputs at a time in
// `kernels` (narrowed to what the CPU runs). Allocates its working lines on
// each call.
void convolve_line_fast(line_kernels::kernel_set kernels, const double* kernel,
                        int32_t kernel_length, const uint8_t* source_line,
                        uint8_t* destination_line, int32_t pixel_count, int32_t bytes_per_pixel);

// The same for a line of 16-bit samples: convolve_line16's samples.
void convolve_line_fast16(line_kernels::kernel_set kernels, const double* kernel,
                          int32_t kernel_length, const uint16_t* source_line,
                          uint16_t* destination_line, int32_t pixel_count);
