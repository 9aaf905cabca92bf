// Writes the timing picture of the given size as a PNG.
#include <cstdio>
#include <cstdlib>

#include "bench/bench_image.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("Usage : shadefix_make_bench_image <output.png> <width> <height>\n");
    return 2;
  }
  FIBITMAP* bitmap = make_bench_image(std::atoi(argv[2]), std::atoi(argv[3]));
  if (bitmap == nullptr) {
    std::printf("Could not make a %s x %s image.\n", argv[2], argv[3]);
    return 1;
  }
  const bool saved = FreeImage_Save(FIF_PNG, bitmap, argv[1], PNG_DEFAULT) != FALSE;
  FreeImage_Unload(bitmap);
  if (!saved) {
    std::printf("Could not write \"%s\".\n", argv[1]);
    return 1;
  }
  return 0;
}
