#include "cli/image_io.h"

#include <cstdio>

#include "cli/messages.h"

FIBITMAP* load_image(const char* path, int flags) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
    print_unknown_format(path);
    return nullptr;
  }
  FIBITMAP* bitmap = FreeImage_Load(format, path, flags);
  if (bitmap == nullptr) print_file_not_found(path);
  return bitmap;
}

void print_library_message(FREE_IMAGE_FORMAT fif, const char* message) {
  const char* name = FreeImage_GetFormatFromFIF(fif);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs(" ***\n", stdout);
}
