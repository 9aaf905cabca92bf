// Gaussian background blur: the kernel, the one-dimensional line
// convolution and the separable blur of a whole bitmap.
//
// convolve_line (convolve_line16 for 16-bit samples) and
// gaussian_blur_reference define every output byte.
// gaussian_blur gives exactly those bytes on every CPU, with any number of
// threads and in every version of the line arithmetic (AVX2, SSE2, plain).
#pragma once

#include <FreeImage.h>

#include <cstdint>

// What code outside blur/ may use besides the fast blur below: the kernel,
// the line convolution, the row and column access and the reference blur,
// which define the bytes, and whether the AVX2 loops run.
#include "blur/reference/bitmap_lines.h"
#include "blur/reference/convolve_line.h"
#include "blur/reference/gaussian_blur_reference.h"
#include "blur/reference/gaussian_kernel.h"
#include "blur/simd/vector_path.h"
#include "image/grey_view.h"

// Bytes gaussian_blur allocates besides its result, for a bitmap of this
// size and depth on `threads` threads: the kernel and the passes' working
// buffers. A radius that is not finite counts the longest kernel built.
// 16 bits per pixel count a FIT_UINT16 bitmap's 16-bit samples.
uint64_t gaussian_blur_working_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                     double radius, int threads);

// Returns a new bitmap: `source` blurred along every scanline, then along
// every column of the stored row-pass bytes. Returns nullptr when `source` is
// null or memory runs out; `source` is never changed. A FIT_UINT16 source is
// blurred as 16-bit samples (gaussian_blur_reference's samples) into a new
// FIT_UINT16 bitmap with the source's resolution and no palette. Runs on thread_count()
// threads (threads/thread_split.h).
FIBITMAP* gaussian_blur(FIBITMAP* source, double radius);

// The same bytes as gaussian_blur, written into `destination`, which must
// have the source's image type, width, height, depth and pitch and must not
// be the source; its palette and resolution are then the source's, as
// gaussian_blur's result gets them. Returns false, with the destination's
// pixels undefined, when the layouts differ or memory runs out.
bool gaussian_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination);

// The blur of 8-bit pixels in memory: gaussian_blur's bytes for a bitmap
// holding the source view's pixels, written to `destination`, which has the
// source's width and height and any stride of its own (either may be
// negative) and must not overlap it. Returns false when the sizes differ or
// memory runs out; the bitmap entry points above run this same code.
bool gaussian_blur_view(const grey_view& source, double radius,
                        const writable_grey_view& destination);

// The same for 16-bit samples: gaussian_blur's samples for a FIT_UINT16
// bitmap holding the source view's pixels. Either stride may be negative;
// every scanline of both views must start on a 2-byte boundary (false
// otherwise), and the views must not overlap.
bool gaussian_blur_view(const grey16_view& source, double radius,
                        const writable_grey16_view& destination);
