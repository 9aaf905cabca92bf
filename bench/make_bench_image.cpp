// Writes the timing picture of the given size, as a PNG or in the format
// the output name gives; with a fourth argument 16, at 16 bits.
#include <cstdio>
#include <cstdlib>

#include "bench/bench_image.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::atoi(argv[4]) == 16)) {
    std::printf("Usage : shadefix_make_bench_image <output.png|.tif|...> <width> <height> [16]\n");
    return 2;
  }
  FIBITMAP* bitmap = argc == 5 ? make_bench_image16(std::atoi(argv[2]), std::atoi(argv[3]))
                               : make_bench_image(std::atoi(argv[2]), std::atoi(argv[3]));
  if (bitmap == nullptr) {
    std::printf("Could not make a %s x %s image.\n", argv[2], argv[3]);
    return 1;
  }
  const FREE_IMAGE_FORMAT by_name = FreeImage_GetFIFFromFilename(argv[1]);
  const FREE_IMAGE_FORMAT format = by_name == FIF_UNKNOWN ? FIF_PNG : by_name;
  const bool saved = FreeImage_Save(format, bitmap, argv[1], 0) != FALSE;
  FreeImage_Unload(bitmap);
  if (!saved) {
    std::printf("Could not write \"%s\".\n", argv[1]);
    return 1;
  }
  return 0;
}
