// Loads an image and saves it as "filtered.tif" exactly as shadefix loads its
// input and saves its result, in the same contained run, doing nothing in
// between: the time below which no run of shadefix on that image can go.
#include <cstdio>

#include "cli/contained_run.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "cli/worker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_io_floor <input_file>\n");
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  const int status = run_contained(argv[1], "filtered.tif", copy_input);
  std::fflush(stdout);
  return status;
}
