// Loads an image and saves it as "filtered.tif" exactly as shadefix loads its
// input and saves its result, doing nothing in between: the time below which
// no run of shadefix on that image can go.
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
  const bool saved = save_result(image, "filtered.tif");
  FreeImage_Unload(image);
  std::fflush(stdout);
  return saved ? 0 : 1;
}
