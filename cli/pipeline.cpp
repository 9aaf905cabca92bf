#include <cstdio>

#include "blur/gaussian_blur.h"
#include "cli/command_line.h"
#include "cli/correction.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "cli/run_memory.h"
#include "threads/thread_split.h"

namespace {

// Set only by the reference build of the program, for timing the fast paths
// against the straightforward ones on whole runs.
bool reference_arithmetic = false;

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

// A text that did not reach standard output (a full disk, a closed pipe) is
// a failure, not an answer.
int status_after_text() {
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exit_informed : exit_failed;
}

// Prints what is wrong with the command line; true when nothing is.
bool check_command_line(const command_line& line) {
  switch (line.problem) {
    case command_line_problem::none:
      return line.output_file == nullptr || check_output_format(line.output_file);
    case command_line_problem::too_few_arguments:
      print_usage();
      return false;
    case command_line_problem::missing_option_value:
      print_missing_option_value(line.problem_option);
      return false;
    case command_line_problem::repeated_option:
      print_repeated_option(line.problem_option);
      return false;
    case command_line_problem::invalid_thread_count:
      print_invalid_thread_count(line.problem_value);
      return false;
  }
  return false;
}

}  // namespace

int run_shadefix(int argc, char** argv) {
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  switch (read_info_request(argc, argv)) {
    case info_request::help:
      print_help();
      return status_after_text();
    case info_request::version:
      print_version();
      return status_after_text();
    case info_request::none:
      break;
  }
  const command_line line = read_command_line(argc, argv);
  if (!check_command_line(line)) return exit_usage;
  if (line.thread_count > 0) set_thread_count(line.thread_count);

  FIBITMAP* input = load_image(line.input_file, 0);
  if (input == nullptr) return exit_failed;

  const correction made =
      correct_bitmap(input, {line.radius, line.rescale_mode, line.rescale_ratio,
                             reference_arithmetic});
  int status = exit_failed;
  if (made.result == nullptr) {
    print_failure(made.failure, input, line);
  } else {
    const char* output = line.output_file != nullptr ? line.output_file : output_path;
    if (save_result(made.result, output)) status = exit_written;
    FreeImage_Unload(made.result);
  }
  FreeImage_Unload(input);
  return status;
}

int run_shadefix_reference(int argc, char** argv) {
  reference_arithmetic = true;
  return run_shadefix(argc, argv);
}
