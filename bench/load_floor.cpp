// Loads an image with FreeImage's own reader and does nothing else: the
// time the library needs only to decode a file, which whole runs of the
// program on the same file are measured against.
#include <FreeImage.h>
#include <tiffio.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : shadefix_load_floor <input_file>\n");
    return 2;
  }
  // As the program does: libtiff's own warnings stay off standard error.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
  FIBITMAP* bitmap = format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, argv[1], 0);
  if (bitmap == nullptr) {
    std::printf("Could not load \"%s\".\n", argv[1]);
    return 1;
  }
  FreeImage_Unload(bitmap);
  return 0;
}
