// Gaussian background blur: the kernel, the one-dimensional line
// convolution and the separable blur of a whole bitmap.
//
// convolve_line and gaussian_blur_reference define every output byte.
// gaussian_blur gives exactly those bytes on every CPU, with any number of
// threads and in every version of the line arithmetic (AVX2, SSE2, plain).
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "blur/simd/vector_path.h"

// The longest kernel the program builds: 2^22 + 1 taps, |radius| up to about
// 1048575. Each tap costs 50 exponentials and the normalisation needs all of
// them: this one takes most of a second, the longest an int32_t can count
// several minutes, while a blur this wide already reaches two million pixels
// to either side, beyond any image worth correcting.
constexpr int64_t largest_kernel_length = (int64_t{1} << 22) + 1;
static_assert(largest_kernel_length <= INT32_MAX, "kernel lengths are counted in int32_t");

// Number of taps make_gaussian_kernel builds for `radius`, computed in 64 bits
// so that callers can refuse a radius before anything is allocated.
// Returns -1 when `radius` is not finite.
int64_t gaussian_kernel_length(double radius);

// Builds the normalised kernel for `radius` into a calloc'ed array that the
// caller frees. Returns its length, or 0 (and *kernel = nullptr) when the
// length does not fit an int32_t or the array cannot be allocated.
int32_t make_gaussian_kernel(double radius, double** kernel);

// Convolves one interleaved byte line of `pixel_count` pixels with `kernel`,
// each channel on its own, every result rounded down. The two lines must not
// overlap. This is the reference arithmetic: every output byte of the blur is
// defined by it.
void convolve_line(const double* kernel, int32_t kernel_length,
                   const uint8_t* source_line, uint8_t* destination_line,
                   int32_t pixel_count, int32_t bytes_per_pixel);

// Copy one scanline or one column between a bitmap and a contiguous line.
void read_row(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
              uint32_t pixel_count, uint32_t bytes_per_pixel);
void write_row(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
               uint32_t pixel_count, uint32_t bytes_per_pixel);
void read_column(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
                 uint32_t pixel_count, uint32_t bytes_per_pixel);
void write_column(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
                  uint32_t pixel_count, uint32_t bytes_per_pixel);

// Bytes gaussian_blur allocates besides its result, for a bitmap of this
// size and depth on `threads` threads: the kernel and the passes' working
// buffers. A radius that is not finite counts the longest kernel built.
uint64_t gaussian_blur_working_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                     double radius, int threads);

// Returns a new bitmap: `source` blurred along every scanline, then along
// every column of the stored row-pass bytes. Returns nullptr when `source` is
// null or memory runs out; `source` is never changed. Runs on thread_count()
// threads (threads/thread_split.h).
FIBITMAP* gaussian_blur(FIBITMAP* source, double radius);

// The same bytes as gaussian_blur, written into `destination`, which must
// have the source's image type, width, height, depth and pitch and must not
// be the source; its palette and resolution are then the source's, as
// gaussian_blur's result gets them. Returns false, with the destination's
// pixels undefined, when the layouts differ or memory runs out.
bool gaussian_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination);

// The straightforward blur, one line at a time with convolve_line on one
// thread. gaussian_blur gives exactly its bytes.
FIBITMAP* gaussian_blur_reference(FIBITMAP* source, double radius);
