#include <cstdint>
#include <limits>

#include <unistd.h>

#include "blur/gaussian_blur.h"
#include "cli/command_line.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "flatfield/flat_field_divide.h"

namespace {

constexpr const char* output_path = "filtered.tif";

// Set only by the reference build of the program, for timing the fast paths
// against the straightforward ones on whole runs.
bool reference_arithmetic = false;

FIBITMAP* make_blur(FIBITMAP* source, double radius) {
  return reference_arithmetic ? gaussian_blur_reference(source, radius)
                              : gaussian_blur(source, radius);
}

FIBITMAP* make_correction(FIBITMAP* image, FIBITMAP* background) {
  return reference_arithmetic ? flat_field_divide_reference(image, background)
                              : flat_field_divide(image, background);
}

// A kernel longer than the machine's memory can never be built; refusing it
// up front avoids minutes of work before the allocation fails.
bool kernel_fits_memory(int64_t kernel_length) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return true;
  const double memory = static_cast<double>(pages) * static_cast<double>(page_size);
  return static_cast<double>(kernel_length) * sizeof(double) <= memory;
}

bool radius_is_usable(const command_line& line) {
  const int64_t kernel_length = gaussian_kernel_length(line.radius);
  if (kernel_length < 0) {
    print_invalid_radius(line.radius_text);
    return false;
  }
  if (kernel_length > std::numeric_limits<int32_t>::max() || !kernel_fits_memory(kernel_length)) {
    print_radius_too_large(line.radius_text, kernel_length);
    return false;
  }
  return true;
}

bool rescale_ratio_is_usable(const command_line& line, unsigned width, unsigned height) {
  if (line.rescale_ratio < 1) {
    print_invalid_rescale_ratio(line.rescale_ratio);
    return false;
  }
  const auto ratio = static_cast<unsigned>(line.rescale_ratio);
  if (width / ratio == 0 || height / ratio == 0) {
    print_rescale_ratio_too_large(line.rescale_ratio, width, height);
    return false;
  }
  return true;
}

struct background_result {
  FIBITMAP* blurred;     // the blurred bitmap, kept until after the save
  FIBITMAP* enlarged;    // reduced mode only: the background at full size
  bool rescale_failed;   // a rescaled copy came back in another layout
};

// FreeImage_Rescale must give 8-bit pixels of the asked size, or the blur and
// the division would misread them.
FIBITMAP* rescale_to_8bit(FIBITMAP* bitmap, unsigned width, unsigned height,
                          background_result& made) {
  FIBITMAP* scaled = FreeImage_Rescale(bitmap, static_cast<int>(width), static_cast<int>(height),
                                       FILTER_BICUBIC);
  if (scaled != nullptr &&
      (FreeImage_GetBPP(scaled) != 8 || FreeImage_GetWidth(scaled) != width ||
       FreeImage_GetHeight(scaled) != height)) {
    FreeImage_Unload(scaled);
    made.rescale_failed = true;
    return nullptr;
  }
  return scaled;
}

// Reduced mode: blur a reduced copy and enlarge it back to the input's size.
background_result make_reduced_background(FIBITMAP* input, const command_line& line) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  const auto ratio = static_cast<unsigned>(line.rescale_ratio);

  // Some 8-bit greyscale files load marked transparent, and FreeImage then
  // rescales them to 32 bits. The mark has no effect on the pixels we read,
  // so it is cleared before rescaling.
  if (FreeImage_IsTransparent(input)) FreeImage_SetTransparent(input, FALSE);

  background_result result{nullptr, nullptr, false};
  FIBITMAP* reduced = rescale_to_8bit(input, width / ratio, height / ratio, result);
  if (reduced == nullptr) return result;
  result.blurred = make_blur(reduced, line.radius);
  FreeImage_Unload(reduced);
  if (result.blurred == nullptr) return result;
  result.enlarged = rescale_to_8bit(result.blurred, width, height, result);
  return result;
}

void release(FIBITMAP* bitmap) {
  if (bitmap != nullptr) FreeImage_Unload(bitmap);
}

int correct_image(FIBITMAP* input, const command_line& line) {
  if (!radius_is_usable(line)) return exit_failed;
  const bool reduced_mode = line.rescale_mode != 0;
  if (reduced_mode &&
      !rescale_ratio_is_usable(line, FreeImage_GetWidth(input), FreeImage_GetHeight(input)))
    return exit_failed;

  background_result made{nullptr, nullptr, false};
  if (reduced_mode) {
    made = make_reduced_background(input, line);
  } else {
    made.blurred = make_blur(input, line.radius);
  }
  FIBITMAP* background = reduced_mode ? made.enlarged : made.blurred;
  if (background == nullptr) {
    if (made.rescale_failed) {
      print_rescale_failed(line.input_file);
    } else {
      print_out_of_memory(line.input_file);
    }
    release(made.blurred);
    return exit_failed;
  }

  FIBITMAP* result = make_correction(input, background);
  if (reduced_mode) release(made.enlarged);
  int status = exit_failed;
  if (result == nullptr) {
    print_out_of_memory(line.input_file);
  } else if (save_result(result, output_path)) {
    status = exit_written;
  }
  release(result);
  release(made.blurred);
  return status;
}

}  // namespace

int run_shadefix(int argc, char** argv) {
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  switch (read_info_request(argc, argv)) {
    case info_request::help:
      print_usage();
      return exit_informed;
    case info_request::version:
      print_version();
      return exit_informed;
    case info_request::none:
      break;
  }
  if (argc < 5) {
    print_usage();
    return exit_usage;
  }

  FIBITMAP* input = load_image(argv[1], 0);
  const command_line line = read_command_line(argc, argv);
  if (input == nullptr) return exit_failed;

  int status = exit_failed;
  if (FreeImage_GetImageType(input) != FIT_BITMAP || FreeImage_GetBPP(input) != 8) {
    print_unsupported_color_mode();
  } else if (FreeImage_GetColorType(input) != FIC_MINISBLACK) {
    print_palettized();
  } else {
    status = correct_image(input, line);
  }
  FreeImage_Unload(input);
  return status;
}

int run_shadefix_reference(int argc, char** argv) {
  reference_arithmetic = true;
  return run_shadefix(argc, argv);
}
