#include "cli/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "cli/command_line.h"
#include "cli/console/exit_status.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "cli/output/result_file.h"
#include "cli/output/save_result.h"
#include "cli/process/contained_run.h"
#include "cli/worker.h"
#include "threads/thread_split.h"

namespace {

// The result's name, in the working directory, unless -o gives another.
constexpr const char* default_output_path = "filtered.tif";

// A text that did not reach standard output (a full disk, a closed pipe) is
// a failure, not an answer.
int status_after_text() { return console_intact() ? exit_informed : exit_failed; }

// Only TIFF, of the formats written, holds more than one image.
bool check_output_holds_pages(const char* output_path) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
  if (format == FIF_TIFF) return true;
  print_output_format_holds_no_pages(output_path, FreeImage_GetFormatFromFIF(format));
  return false;
}

// Prints what is wrong with the command line; true when nothing is.
bool check_command_line(const command_line& command) {
  switch (command.problem) {
    case command_line_problem::none:
      if (command.output_file == nullptr) return true;
      if (!check_output_format(command.output_file, command.sixteen_bit)) return false;
      return !command.all_pages || check_output_holds_pages(command.output_file);
    case command_line_problem::too_few_arguments:
      print_usage();
      return false;
    case command_line_problem::missing_option_value:
      print_missing_option_value(command.problem_option);
      return false;
    case command_line_problem::repeated_option:
      print_repeated_option(command.problem_option);
      return false;
    case command_line_problem::invalid_thread_count:
      print_invalid_thread_count(command.problem_value);
      return false;
    case command_line_problem::invalid_time_limit:
      print_invalid_time_limit(command.problem_value);
      return false;
    case command_line_problem::invalid_level:
      print_invalid_level(command.problem_value);
      return false;
  }
  return false;
}

// A standard descriptor left closed by the caller would be the number the
// next open file gets (the result's own, say), and text meant for the
// console would go into it. Each is taken by /dev/null opened read-only,
// on which a write fails as it does on a closed descriptor.
void occupy_closed_standard_descriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0 && null != descriptor) close(null);
    }
}

}  // namespace

int run_shadefix(int argc, char** argv, const correction_arithmetic& arithmetic) {
  occupy_closed_standard_descriptors();
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  const info_request request = read_info_request(argc, argv);
  // A text written into a closed pipe then fails with EPIPE and the status
  // says so, instead of the program being killed by SIGPIPE.
  if (request != info_request::none) signal(SIGPIPE, SIG_IGN);
  switch (request) {
    case info_request::help:
      print_help();
      return status_after_text();
    case info_request::version:
      print_version();
      return status_after_text();
    case info_request::none:
      break;
  }
  const command_line command = read_command_line(argc, argv);
  if (!check_command_line(command)) return exit_usage;
  if (command.thread_count > 0) set_thread_count(command.thread_count);
  const char* output = command.output_file != nullptr ? command.output_file : default_output_path;
  if (is_standard_output(output)) {
    print_output_is_standard_output(output);
    return exit_usage;
  }
  return run_contained(
      command.input_file, output,
      [&](const worker_files& files) {
        // Each stage reports running out of memory itself; this is for an
        // allocation of the standard library between them, which would
        // otherwise end the worker by SIGABRT.
        try {
          return correct_input(files, command, arithmetic);
        } catch (const std::bad_alloc&) {
          print_out_of_memory(command.input_file);
          return worker_status(false);
        }
      },
      {command.time_limit_seconds, command.time_limit_text});
}
