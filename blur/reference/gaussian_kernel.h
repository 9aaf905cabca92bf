// The normalised Gaussian kernel of a blur radius.
#pragma once

#include <cstdint>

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
