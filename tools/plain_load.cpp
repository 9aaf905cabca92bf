// A plain FreeImage load of each file named on the command line, as any
// program would do it: the format from the content, else from the name,
// then FreeImage_Load. Prints one line a file: "PATH<TAB>OUTCOME", where
// OUTCOME is "unknown", "unreadable" (no reader), "failed" (no bitmap), or
// "loaded BPP TYPE COLOR" (FreeImage's image type and colour type). Built
// against the instrumented FreeImage, it is how the corpus test learns what
// the library does with a file: a sanitizer report ends the process.
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
  FreeImage_Initialise(FALSE);
  for (int i = 1; i < argc; ++i) {
    const char* path = argv[i];
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN) {
      std::printf("%s\tunknown\n", path);
    } else if (!FreeImage_FIFSupportsReading(format)) {
      std::printf("%s\tunreadable\n", path);
    } else {
      FIBITMAP* bitmap = FreeImage_Load(format, path, 0);
      if (bitmap == nullptr) {
        std::printf("%s\tfailed %d\n", path, static_cast<int>(format));
      } else {
        std::printf("%s\tloaded %u %d %d %d\n", path, FreeImage_GetBPP(bitmap),
                    static_cast<int>(FreeImage_GetImageType(bitmap)),
                    static_cast<int>(FreeImage_GetColorType(bitmap)), static_cast<int>(format));
        FreeImage_Unload(bitmap);
      }
    }
    std::fflush(stdout);
  }
  FreeImage_DeInitialise();
  return 0;
}
