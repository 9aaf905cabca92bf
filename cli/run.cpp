#include "cli/run.h"

#include "cli/command_line.h"
#include "cli/contained_run.h"
#include "cli/exit_status.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "cli/worker.h"

namespace {

// Every run writes its result under this name, in the working directory.
constexpr const char* output_path = "filtered.tif";

}  // namespace

int run_shadefix(int argc, char** argv, const correction_arithmetic& arithmetic) {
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
  const command_line line = read_command_line(argc, argv);
  return run_contained(line.input_file, output_path, [&](const worker_files& files) {
    return correct_input(files, line, arithmetic);
  });
}
