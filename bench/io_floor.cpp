// Loads an image as shadefix loads its input, in the same contained run, and
// saves it as "filtered.tif" with FreeImage's own TIFF writer, doing nothing
// in between: the time of the library's load and save alone, which runs of
// shadefix are measured against.
#include <cstdio>

#include "bench/bench_load.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "cli/process/contained_run.h"
#include "cli/worker.h"
#include "correction/correction.h"

namespace {

// Only loads the input and writes it out again, as the worker would write
// its result with the same arithmetic's writer.
int copy_input(const worker_files& files, const correction_arithmetic& arithmetic) {
  FIBITMAP* input = load_image(files.input);
  release_kept_blocks(files.input);
  if (input == nullptr) return worker_status(false);
  const bool written =
      save_output(input, FreeImage_GetFIFFromFilename(files.output_path), files, arithmetic);
  FreeImage_Unload(input);
  return worker_status(written);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_io_floor <input_file>\n");
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  const int status = run_contained(argv[1], "filtered.tif", [](const worker_files& files) {
    return copy_input(files, reference_arithmetic);
  });
  std::fflush(stdout);
  return status;
}
