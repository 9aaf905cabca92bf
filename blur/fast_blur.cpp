/*
 * Runs the fast blur on grey views or FreeImage bitmaps, with the version of the line arithmetic
 * the caller names. A bitmap call checks that the layouts match, turns both bitmaps into views and
 * joins the path of the view calls, where with_kernel builds the kernel, runs the passes and frees
 * the kernel. Failure, a std::bad_alloc from the passes included, comes back as false or nullptr.
 */
#include "blur/fast_blur.h"

#include <cstdlib>
#include <new>

#include "blur/blur_passes.h"
#include "blur/reference/gaussian_kernel.h"
#include "blur/reference/palette_and_resolution.h"
#include "image/bitmap_view.h"

namespace {

// Builds the kernel of `radius` and runs `passes` with it, unless there is
// nothing to blur.
template <typename Passes>
bool with_kernel(double radius, bool nothing_to_blur, Passes passes) {
  double* kernel = nullptr;
  const int32_t kernel_length = make_gaussian_kernel(radius, &kernel);
  bool blurred = kernel != nullptr;
  // The passes' own buffers are checked; what they allocate through the
  // standard library (their bookkeeping, the threads) throws, here or on a
  // helper thread whose exception the split carries here: that is running
  // out of memory too.
  try {
    // With nothing to blur, blurred keeps the kernel's outcome: an image of width 0 gives true
    // once the kernel is built, and the passes are not called.
    if (blurred && !nothing_to_blur) blurred = passes(kernel, kernel_length);
  } catch (const std::bad_alloc&) {
    blurred = false;
  }
  // Reached after a caught bad_alloc as well, so the kernel is released on that path too; free
  // accepts null.
  std::free(kernel);
  return blurred;
}

// Pixels of bytes_per_pixel bytes: 1 for a view, the bitmap's depth for a
// bitmap.
bool blur_pixels(const grey_view& source, double radius, const writable_grey_view& destination,
                 unsigned bytes_per_pixel, line_kernels::kernel_set kernels) {
  const bool empty = bytes_per_pixel == 0 || source.width == 0 || source.height == 0;
  return with_kernel(radius, empty, [&](const double* kernel, int32_t kernel_length) {
    return run_blur_passes(source, destination, kernel, kernel_length, bytes_per_pixel,
                           line_kernels::usable_kernel_set(kernels));
  });
}

bool blur_samples16(const grey16_view& source, double radius,
                    const writable_grey16_view& destination, line_kernels::kernel_set kernels) {
  const bool empty = source.width == 0 || source.height == 0;
  return with_kernel(radius, empty, [&](const double* kernel, int32_t kernel_length) {
    return run_blur_passes(source, destination, kernel, kernel_length,
                           line_kernels::usable_kernel_set(kernels));
  });
}

// Whether every scanline of a view starts on a sample's boundary.
bool samples_aligned(const grey16_view& view) {
  // The OR is odd when either the address or the stride is odd, so one remainder tests both: a
  // stride of 641 fails even at an even address. A negative stride keeps its lowest bit in the
  // unsigned cast.
  return ((reinterpret_cast<uintptr_t>(view.scanline0) | static_cast<uintptr_t>(view.stride)) %
          alignof(uint16_t)) == 0;
}

}  // namespace

bool fast_blur_view(const grey_view& source, double radius, const writable_grey_view& destination,
                    line_kernels::kernel_set kernels) {
  if (destination.width != source.width || destination.height != source.height) return false;
  return blur_pixels(source, radius, destination, 1, kernels);
}

bool fast_blur_view(const grey16_view& source, double radius,
                    const writable_grey16_view& destination, line_kernels::kernel_set kernels) {
  if (destination.width != source.width || destination.height != source.height) return false;
  if (!samples_aligned(source) || !samples_aligned(destination)) return false;
  return blur_samples16(source, radius, destination, kernels);
}

bool fast_blur_into(FIBITMAP* source, double radius, FIBITMAP* destination,
                    line_kernels::kernel_set kernels) {
  if (source == nullptr || destination == nullptr || destination == source) return false;
  const unsigned bits_per_pixel = FreeImage_GetBPP(source);
  const unsigned width = FreeImage_GetWidth(source);
  const unsigned height = FreeImage_GetHeight(source);
  if (FreeImage_GetImageType(destination) != FreeImage_GetImageType(source) ||
      FreeImage_GetBPP(destination) != bits_per_pixel || FreeImage_GetWidth(destination) != width ||
      FreeImage_GetHeight(destination) != height ||
      FreeImage_GetPitch(destination) != FreeImage_GetPitch(source))
    return false;
  // 24 bits give 3 bytes per pixel; a depth below 8 bits gives 0, which blur_pixels counts as
  // nothing to blur.
  const bool blurred =
      has_16_bit_samples(source)
          ? blur_samples16(view16_of(source), radius, view16_of(destination), kernels)
          : blur_pixels(view_of(source), radius, view_of(destination), bits_per_pixel >> 3,
                        kernels);
  if (!blurred) return false;
  // Comes after the blur, so a failed call does not reach the copying of palette and resolution.
  copy_palette_and_resolution(source, destination, bits_per_pixel);
  return true;
}

FIBITMAP* fast_blur(FIBITMAP* source, double radius, line_kernels::kernel_set kernels) {
  if (source == nullptr) return nullptr;
  FIBITMAP* result = allocate_blur_result(source);
  if (result == nullptr) return nullptr;
  // The result belongs to this function until it is returned, so a failed blur unloads it here.
  if (!fast_blur_into(source, radius, result, kernels)) {
    FreeImage_Unload(result);
    return nullptr;
  }
  return result;
}
