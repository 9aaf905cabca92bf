/*
 * Puts the public blur calls on top of the fast blur: each passes its arguments on with the widest
 * kernel set and returns the outcome unchanged. The memory estimate runs no blur; it adds the
 * kernel's bytes to those of the plan for the same size, depth and threads.
 */
#include "blur/gaussian_blur.h"

#include "blur/blur_plan.h"
#include "blur/fast_blur.h"
#include "blur/reference/gaussian_kernel.h"
#include "blur/simd/kernel_set.h"

uint64_t gaussian_blur_working_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                     double radius, int threads) {
  int64_t kernel_length = gaussian_kernel_length(radius);
  // The range is checked before the length is narrowed to int32_t for the plan.
  if (kernel_length < 1 || kernel_length > largest_kernel_length)
    kernel_length = largest_kernel_length;
  const uint64_t kernel_bytes = static_cast<uint64_t>(kernel_length) * sizeof(double);
  // 16 bits are one 16-bit sample, as in a FIT_UINT16 bitmap.
  const bool sixteen = bits_per_pixel == 16;
  // 24 bits count as 3 one-byte samples per pixel, 16 bits as 1 two-byte sample.
  const blur_plan plan = plan_blur(width, height, sixteen ? 1 : bits_per_pixel >> 3,
                                   sixteen ? sizeof(uint16_t) : 1,
                                   static_cast<int32_t>(kernel_length), threads);
  return kernel_bytes + blur_plan_bytes(plan);
}

bool gaussian_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination) {
  return fast_blur_into(source, radius, destination, line_kernels::widest_kernel_set());
}

FIBITMAP* gaussian_blur(FIBITMAP* source, double radius) {
  return fast_blur(source, radius, line_kernels::widest_kernel_set());
}

bool gaussian_blur_view(const grey_view& source, double radius,
                        const writable_grey_view& destination) {
  return fast_blur_view(source, radius, destination, line_kernels::widest_kernel_set());
}

bool gaussian_blur_view(const grey16_view& source, double radius,
                        const writable_grey16_view& destination) {
  return fast_blur_view(source, radius, destination, line_kernels::widest_kernel_set());
}
