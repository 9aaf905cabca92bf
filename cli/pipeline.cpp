/*
 * Runs the program from its arguments to its exit status: it answers information requests, loads
 * the input, corrects it, saves the result and reports a failed correction. The message handler is
 * installed before the first load, so that the library's messages go through it. Both entry points
 * share this path and differ only in one file-wide flag, which is passed to the correction and to
 * the save.
 */
#include "blur/gaussian_blur.h"
#include "cli/command_line.h"
#include "cli/correction.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "cli/run_memory.h"

namespace {

// Set only by the reference build of the program, for timing the fast paths
// against the straightforward ones on whole runs.
bool reference_arithmetic = false;

// Needs the input still loaded, since several messages quote its dimensions or bit depth. The
// switch has no default, so a new failure value prints nothing until it gets a case.
void print_failure(correction_failure failure, FIBITMAP* input, const command_line& line) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  switch (failure) {
    case correction_failure::none:
      break;
    case correction_failure::unsupported_color_mode:
      print_unsupported_color_mode();
      break;
    case correction_failure::palettized:
      print_palettized();
      break;
    case correction_failure::invalid_radius:
      print_invalid_radius(line.radius_text);
      break;
    case correction_failure::radius_too_large:
      print_radius_too_large(line.radius_text, gaussian_kernel_length(line.radius));
      break;
    case correction_failure::invalid_rescale_ratio:
      print_invalid_rescale_ratio(line.rescale_ratio);
      break;
    case correction_failure::rescale_ratio_too_large:
      print_rescale_ratio_too_large(line.rescale_ratio, width, height);
      break;
    // The needed bytes are worked out again from the input's size and depth, to be shown beside
    // the limit.
    case correction_failure::image_too_large:
      print_image_too_large(line.input_file, width, height,
                            run_memory_bytes(width, height, FreeImage_GetBPP(input)),
                            run_memory_limit());
      break;
    case correction_failure::rescale_failed:
      print_rescale_failed(line.input_file);
      break;
    case correction_failure::out_of_memory:
      print_out_of_memory(line.input_file);
      break;
  }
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
  // Four arguments must follow the program's name; argc 4 means three and ends here. Information
  // requests are answered earlier because they may come with fewer.
  if (argc < 5) {
    print_usage();
    return exit_usage;
  }

  FIBITMAP* input = load_image(argv[1], 0);
  const command_line line = read_command_line(argc, argv);
  if (input == nullptr) return exit_failed;

  const correction made =
      correct_bitmap(input, {line.radius, line.rescale_mode, line.rescale_ratio,
                             reference_arithmetic});
  // Failure is assumed, and only a successful save changes it.
  int status = exit_failed;
  if (made.result == nullptr) {
    print_failure(made.failure, input, line);
  } else {
    if (save_result(made.result, output_path, reference_arithmetic)) status = exit_written;
    // The result is a bitmap of its own, released apart from the input, which is unloaded on both
    // paths.
    FreeImage_Unload(made.result);
  }
  FreeImage_Unload(input);
  return status;
}

int run_shadefix_reference(int argc, char** argv) {
  // Must be set before the run starts, and it stays set for the rest of the process.
  reference_arithmetic = true;
  return run_shadefix(argc, argv);
}
