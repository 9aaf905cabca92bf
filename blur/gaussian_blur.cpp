#include "blur/gaussian_blur.h"

#include <cstdlib>

#include "blur/blur_passes.h"
#include "blur/blur_plan.h"
#include "blur/reference/palette_and_resolution.h"

uint64_t gaussian_blur_working_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                     double radius, int threads) {
  int64_t kernel_length = gaussian_kernel_length(radius);
  if (kernel_length < 1 || kernel_length > largest_kernel_length)
    kernel_length = largest_kernel_length;
  const uint64_t kernel_bytes = static_cast<uint64_t>(kernel_length) * sizeof(double);
  const blur_plan plan = plan_blur(width, height, bits_per_pixel >> 3,
                                   static_cast<int32_t>(kernel_length), threads);
  return kernel_bytes + blur_plan_bytes(plan);
}

bool gaussian_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination) {
  if (source == nullptr || destination == nullptr || destination == source) return false;
  const unsigned bits_per_pixel = FreeImage_GetBPP(source);
  const unsigned width = FreeImage_GetWidth(source);
  const unsigned height = FreeImage_GetHeight(source);
  const unsigned bytes_per_pixel = bits_per_pixel >> 3;
  if (FreeImage_GetImageType(destination) != FreeImage_GetImageType(source) ||
      FreeImage_GetBPP(destination) != bits_per_pixel ||
      FreeImage_GetWidth(destination) != width || FreeImage_GetHeight(destination) != height ||
      FreeImage_GetPitch(destination) != FreeImage_GetPitch(source))
    return false;

  double* kernel = nullptr;
  const int32_t kernel_length = make_gaussian_kernel(radius, &kernel);
  bool blurred = kernel != nullptr;
  if (blurred && bytes_per_pixel > 0 && width > 0 && height > 0)
    blurred = run_blur_passes(source, destination, kernel, kernel_length, width, height,
                              bytes_per_pixel);
  std::free(kernel);
  if (!blurred) return false;
  copy_palette_and_resolution(source, destination, bits_per_pixel);
  return true;
}

FIBITMAP* gaussian_blur(FIBITMAP* source, double radius) {
  if (source == nullptr) return nullptr;
  FIBITMAP* result = FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(source)),
                                        static_cast<int>(FreeImage_GetHeight(source)),
                                        static_cast<int>(FreeImage_GetBPP(source)), 0, 0, 0);
  if (result == nullptr) return nullptr;
  if (!gaussian_blur_into(source, radius, result)) {
    FreeImage_Unload(result);
    return nullptr;
  }
  return result;
}
