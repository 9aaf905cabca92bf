// The fast line arithmetic behind gaussian_blur and convolve_line_fast.
//
// Every output byte is the reference's: its sum starts at 0.0 and adds, in
// increasing tap order, each source value times its tap, every product and
// every sum rounded to double; a pixel whose window misses taps is divided by
// the sum of the taps it uses. Two facts let the sums run across neighbouring
// outputs at once without changing a bit:
//  - a line padded with zeros on both sides gives the same sums, because a
//    missing source pixel then adds 0.0 * tap = +0.0 and +0.0 + x == x;
//  - dividing a full window's sum by exactly 1.0 leaves it unchanged, so every
//    pixel can carry a divisor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_kernels {

// Lines convolved side by side in a column block: 32 doubles, one cache line
// of bytes per scanline of the bitmap.
constexpr int32_t block_lanes = 32;

// divisors[r] for r < pixel_count: 1.0 when pixel r's window holds all taps,
// else the sum of the taps it uses, added as the reference adds them.
void fill_divisors(const double* kernel, int32_t kernel_length, int32_t pixel_count,
                   double* divisors);

// One interleaved line. `padded` holds middle * bytes_per_pixel zeros, the
// line's pixel_count * bytes_per_pixel values as doubles, then as many zeros.
// Writes pixel_count * bytes_per_pixel bytes to `destination`.
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          uint8_t* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors);

// block_lanes lines at once, stored position-major: element p * block_lanes + l
// is padded position p of line l, with middle zero positions before and after
// the pixel_count real ones. Output position r of the first `lanes` lines goes
// to destination + r * destination_stride.
void convolve_block(const double* kernel, int32_t kernel_length, const double* padded_block,
                    uint8_t* destination, size_t destination_stride, int32_t pixel_count,
                    int32_t lanes, const double* divisors);

// Bytes to doubles, exactly.
void widen_bytes(const uint8_t* bytes, double* values, size_t count);

// Whether the AVX2 versions run: the CPU has AVX2 and nobody switched it off.
bool use_avx2();

// The same operations, one version per instruction set; the dispatchers above
// pick one.
namespace scalar {
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          uint8_t* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors);
void convolve_block(const double* kernel, int32_t kernel_length, const double* padded_block,
                    uint8_t* destination, size_t destination_stride, int32_t pixel_count,
                    int32_t lanes, const double* divisors);
}  // namespace scalar

namespace avx2 {
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          uint8_t* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors);
void convolve_block(const double* kernel, int32_t kernel_length, const double* padded_block,
                    uint8_t* destination, size_t destination_stride, int32_t pixel_count,
                    int32_t lanes, const double* divisors);
void widen_bytes(const uint8_t* bytes, double* values, size_t count);
}  // namespace avx2

}  // namespace line_kernels
