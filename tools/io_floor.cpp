// Loads an image as shadefix loads its input and saves it as "filtered.tif"
// with FreeImage's own TIFF writer, doing nothing in between: the time of the
// library's load and save alone, which runs of shadefix are measured against.
#include <cstdio>

#include "cli/image_io.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_io_floor <input_file>\n");
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();
  FIBITMAP* image = load_image(argv[1], 0);
  if (image == nullptr) return 1;
  const bool saved = save_result(image, "filtered.tif", /*library_writer=*/true);
  FreeImage_Unload(image);
  std::fflush(stdout);
  return saved ? 0 : 1;
}
