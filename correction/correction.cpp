#include "correction/correction.h"

#include "blur/gaussian_blur.h"
#include "correction/background.h"
#include "correction/run_memory.h"
#include "resample/bicubic_rescale.h"
#include "threads/thread_split.h"

#include <chrono>
#include <future>
#include <new>
#include <system_error>

namespace {

void release(FIBITMAP* bitmap) {
  if (bitmap != nullptr) FreeImage_Unload(bitmap);
}

bool is_uint16(FIBITMAP* bitmap) { return FreeImage_GetImageType(bitmap) == FIT_UINT16; }

// The rescale must give pixels of the source's depth (8-bit, or FIT_UINT16)
// and of the asked size, or the blur and the division would misread them.
made_bitmap rescale_checked(FIBITMAP* bitmap, unsigned width, unsigned height,
                            const correction_arithmetic& arithmetic) {
  FIBITMAP* scaled = arithmetic.rescale(bitmap, width, height);
  if (scaled == nullptr) return {nullptr, correction_failure::out_of_memory};
  const bool same_depth = is_uint16(bitmap) ? is_uint16(scaled) : FreeImage_GetBPP(scaled) == 8;
  if (!same_depth || FreeImage_GetWidth(scaled) != width ||
      FreeImage_GetHeight(scaled) != height) {
    FreeImage_Unload(scaled);
    return {nullptr, correction_failure::rescale_failed};
  }
  return {scaled, correction_failure::none};
}

}  // namespace

// The bound is far below both what an int32_t counts and any machine's
// memory (32 MiB of taps), so it is the only one to check.
correction_failure check_radius(double radius) {
  const int64_t kernel_length = gaussian_kernel_length(radius);
  if (kernel_length < 0) return correction_failure::invalid_radius;
  if (kernel_length > largest_kernel_length) return correction_failure::radius_too_large;
  return correction_failure::none;
}

correction_failure check_rescale_ratio(int32_t rescale_ratio, unsigned width, unsigned height) {
  if (rescale_ratio < 1) return correction_failure::invalid_rescale_ratio;
  const auto ratio = static_cast<unsigned>(rescale_ratio);
  if (width / ratio == 0 || height / ratio == 0) return correction_failure::rescale_ratio_too_large;
  return correction_failure::none;
}

// Reduced mode: blur a reduced copy and enlarge it back to the input's size.
made_bitmap make_reduced_background(FIBITMAP* input, const correction_parameters& parameters,
                                    const correction_arithmetic& arithmetic) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  const auto ratio = static_cast<unsigned>(parameters.rescale_ratio);

  // Some 8-bit greyscale files load marked transparent, and FreeImage then
  // rescales them to 32 bits. The mark has no effect on the pixels we read,
  // so it is cleared before rescaling.
  if (FreeImage_IsTransparent(input)) FreeImage_SetTransparent(input, FALSE);

  // FreeImage zero-fills a new bitmap on the thread that allocates it, a
  // page fault per 4 KiB, tens of milliseconds for a large image: the
  // enlarged background is allocated on a thread of its own while the
  // reduced copy is made and blurred, where the run has a thread for it;
  // otherwise once the blurred copy is there to enlarge into it. A 16-bit
  // copy is enlarged by the library, which allocates its own.
  const int threads = thread_count();
  const bool aside = parameters.enlarged_background_aside && threads >= 2;
  std::future<FIBITMAP*> early_background;
  if (arithmetic.reduced_in_place && ratio > 1 && !is_uint16(input))
    early_background = allocate_aside(width, height, aside);
  // A deferred allocation that is not wanted is not made.
  const auto release_early_background = [&] {
    if (early_background.valid() &&
        early_background.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
      release(early_background.get());
  };

  FIBITMAP* blurred = nullptr;
  {
    // Beside the allocation's thread, one thread fewer.
    const thread_count_scope beside(early_background.valid() && aside ? threads - 1 : threads);
    const made_bitmap reduced = rescale_checked(input, width / ratio, height / ratio, arithmetic);
    if (reduced.bitmap == nullptr) {
      release_early_background();
      return reduced;
    }
    blurred = arithmetic.blur(reduced.bitmap, parameters.radius);
    FreeImage_Unload(reduced.bitmap);
  }
  if (blurred == nullptr) {
    release_early_background();
    return {nullptr, correction_failure::out_of_memory};
  }
  made_bitmap enlarged{nullptr, correction_failure::out_of_memory};
  if (early_background.valid() && rescale_covers(blurred)) {
    FIBITMAP* allocated = early_background.get();
    if (allocated != nullptr && rescale_bicubic_into(blurred, allocated, thread_count()))
      enlarged = {allocated, correction_failure::none};
    else
      release(allocated);
  } else {
    release_early_background();
    enlarged = rescale_checked(blurred, width, height, arithmetic);
  }
  FreeImage_Unload(blurred);
  return enlarged;
}

namespace {

correction_failure check_color_mode(FIBITMAP* input, bool sixteen_bit) {
  if (sixteen_bit && is_uint16(input)) return correction_failure::none;
  if (FreeImage_GetImageType(input) != FIT_BITMAP || FreeImage_GetBPP(input) != 8)
    return correction_failure::unsupported_color_mode;
  if (FreeImage_GetColorType(input) != FIC_MINISBLACK) return correction_failure::palettized;
  return correction_failure::none;
}

// The largest sample of the image's depth.
correction_failure check_level(FIBITMAP* input, uint32_t level) {
  return level > (is_uint16(input) ? 65535u : 255u) ? correction_failure::level_too_large
                                                    : correction_failure::none;
}

// What the checks found, and the threads the correction runs on.
struct checked_input {
  correction checked;
  int threads;
};

// A claim's figure was worked out for a bitmap of its size and depth, on
// the threads the caller was given for it: for such a bitmap it is the
// figure again, on those threads.
checked_input judge_memory(FIBITMAP* input, const judged_claim* claim) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  const unsigned bits_per_pixel = FreeImage_GetBPP(input);
  if (claim != nullptr && claim->width == width && claim->height == height &&
      claim->bits_per_pixel == bits_per_pixel)
    return {{nullptr, correction_failure::none, claim->memory}, thread_count()};
  const fitted_threads fitted = fit_threads_to_memory(width, height, bits_per_pixel,
                                                      thread_count(), is_uint16(input) ? 16 : 8);
  return {{nullptr, correction_failure::none, {fitted.needed_bytes, run_memory_limit()}},
          fitted.threads};
}

// No bitmap yet: the failure, if any, and the memory figure where the
// checks came that far.
checked_input check_parameters(FIBITMAP* input, const correction_parameters& parameters,
                               const judged_claim* claim) {
  checked_input judged{{nullptr, check_color_mode(input, parameters.sixteen_bit), {0, 0}},
                       thread_count()};
  correction_failure& failure = judged.checked.failure;
  if (failure == correction_failure::none) failure = check_level(input, parameters.level);
  if (failure == correction_failure::none) failure = check_radius(parameters.radius);
  if (failure == correction_failure::none && parameters.rescale_mode != 0)
    failure = check_rescale_ratio(parameters.rescale_ratio, FreeImage_GetWidth(input),
                                  FreeImage_GetHeight(input));
  if (failure != correction_failure::none) return judged;
  // Formats that FreeImage cannot read header-only arrive here fully loaded;
  // the work that would follow is refused before any of it is done.
  if (!parameters.bounded_by_run_memory) return judged;
  judged = judge_memory(input, claim);
  if (judged.checked.memory.needed_bytes > judged.checked.memory.limit_bytes)
    judged.checked.failure = correction_failure::image_too_large;
  return judged;
}

// Direct mode: the blur into the prepared bitmap where it has the input's
// type and layout, into one of its own otherwise.
FIBITMAP* make_direct_background(FIBITMAP* input, double radius,
                                 const correction_arithmetic& arithmetic,
                                 std::future<FIBITMAP*>& prepared) {
  FIBITMAP* destination = prepared.valid() ? prepared.get() : nullptr;
  if (destination != nullptr && arithmetic.blur_into != nullptr &&
      FreeImage_GetImageType(destination) == FreeImage_GetImageType(input) &&
      arithmetic.blur_into(input, radius, destination))
    return destination;
  release(destination);
  return arithmetic.blur(input, radius);
}

}  // namespace

std::future<FIBITMAP*> allocate_aside(unsigned width, unsigned height, bool own_thread,
                                      FREE_IMAGE_TYPE type) {
  const auto allocate = [width, height, type] {
    if (type == FIT_UINT16)
      return FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width), static_cast<int>(height), 16);
    return FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  };
  try {
    try {
      if (own_thread) return std::async(std::launch::async, allocate);
      return std::async(std::launch::deferred, allocate);
    } catch (const std::system_error&) {
      return std::async(std::launch::deferred, allocate);
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

correction correct_bitmap_unguarded(FIBITMAP* input, const correction_parameters& parameters,
                                    const correction_arithmetic& arithmetic,
                                    std::future<FIBITMAP*> prepared_background,
                                    const judged_claim* claim) {
  const checked_input judged = check_parameters(input, parameters, claim);
  const correction& checked = judged.checked;
  // Only a direct-mode blur writes into the prepared bitmap.
  if ((checked.failure != correction_failure::none || parameters.rescale_mode != 0) &&
      prepared_background.valid())
    release(prepared_background.get());
  if (checked.failure != correction_failure::none) return checked;
  const thread_count_scope fitted(judged.threads);
  const auto made = [&](FIBITMAP* result) {
    return correction{result, correction_failure::none, checked.memory};
  };
  const auto failed = [&](correction_failure failure) {
    return correction{nullptr, failure, checked.memory};
  };

  FIBITMAP* background = nullptr;
  if (parameters.rescale_mode != 0) {
    const made_bitmap reduced = make_reduced_background(input, parameters, arithmetic);
    if (reduced.bitmap == nullptr) return failed(reduced.failure);
    background = reduced.bitmap;
  } else {
    background =
        make_direct_background(input, parameters.radius, arithmetic, prepared_background);
    if (background == nullptr) return failed(correction_failure::out_of_memory);
  }

  // In direct mode the background is the blur's own fresh bitmap; in
  // reduced mode, where the arithmetic asks for it, the enlarged copy of the
  // run's own (the library's for a 16-bit one). Either has the input's type
  // and size and so its scanline layout, and no metadata: the correction can
  // be written over it, one image-sized bitmap less, with the samples,
  // palette and resolution a new result would get.
  if (parameters.rescale_mode == 0 || arithmetic.reduced_in_place) {
    if (arithmetic.divide_in_place(input, background, parameters.level)) return made(background);
    release(background);
    return failed(correction_failure::out_of_memory);
  }
  FIBITMAP* result = arithmetic.divide(input, background, parameters.level);
  release(background);
  if (result == nullptr) return failed(correction_failure::out_of_memory);
  return made(result);
}

}  // namespace

// A stage that runs out of memory returns its failure; this catch is for
// any that throws instead, on the caller's thread or carried to it from
// another (threads/thread_split.h).
correction correct_bitmap(FIBITMAP* input, const correction_parameters& parameters,
                          const correction_arithmetic& arithmetic,
                          std::future<FIBITMAP*> prepared_background,
                          const judged_claim* claim) {
  try {
    return correct_bitmap_unguarded(input, parameters, arithmetic, std::move(prepared_background),
                                    claim);
  } catch (const std::bad_alloc&) {
    return {nullptr, correction_failure::out_of_memory, {0, 0}};
  }
}

correction correction_background(FIBITMAP* input, const correction_parameters& parameters,
                                 const correction_arithmetic& arithmetic) {
  try {
    const checked_input judged = check_parameters(input, parameters, nullptr);
    const correction& checked = judged.checked;
    if (checked.failure != correction_failure::none) return checked;
    const thread_count_scope fitted(judged.threads);
    made_bitmap background{nullptr, correction_failure::out_of_memory};
    if (parameters.rescale_mode != 0) {
      background = make_reduced_background(input, parameters, arithmetic);
    } else {
      std::future<FIBITMAP*> no_prepared_bitmap;
      FIBITMAP* blurred =
          make_direct_background(input, parameters.radius, arithmetic, no_prepared_bitmap);
      if (blurred != nullptr) background = {blurred, correction_failure::none};
    }
    return {background.bitmap, background.failure, checked.memory};
  } catch (const std::bad_alloc&) {
    return {nullptr, correction_failure::out_of_memory, {0, 0}};
  }
}
