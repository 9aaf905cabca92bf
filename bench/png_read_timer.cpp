// Times our grey PNG reader beside FreeImage_Load of the same file, taking
// turns in one run: best of several runs, in milliseconds. Our read counts
// reading the file into memory; it is timed both waiting for zlib's verdict
// and up to the bitmap alone (the verdict still on its way).

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/png/png_grey_reader.h"
#include "testing/png/png_read_before_zlib.h"

namespace {

using steady = std::chrono::steady_clock;

double milliseconds(steady::time_point start, steady::time_point stop) {
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

// Finds the size by seeking to the end. A failed seek leaves size at -1, which the next check
// turns into false, so one flag carries every failure to the close. An empty file succeeds with no
// bytes.
bool read_file(const char* path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool read = std::fseek(file, 0, SEEK_END) == 0;
  const long size = read ? std::ftell(file) : -1;
  read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (read) {
    bytes.resize(static_cast<size_t>(size));
    read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::printf("Usage : shadefix_png_read_timer <grey.png> [repeats, default 3]\n");
    return 2;
  }
  // Text that is not a number gives 0, which is raised to one run.
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  // Ignores the rows it is handed, so that the early read is timed without any work on them.
  const png_rows_consumer no_consumer{nullptr, [](void*, FIBITMAP*, uint32_t, uint32_t) {}};
  double ours = 1e300, ours_before_zlib = 1e300, zlib_verdict = 1e300, freeimage = 1e300;
  for (int i = 0; i < repeats; ++i) {
    std::vector<uint8_t> bytes;
    auto start = steady::now();
    if (!read_file(argv[1], bytes)) {
      std::printf("Could not read \"%s\".\n", argv[1]);
      return 1;
    }
    FIBITMAP* bitmap = png_grey_read(memory_byte_source(bytes.data(), bytes.size()));
    ours = std::min(ours, milliseconds(start, steady::now()));
    // A null bitmap means there is nothing to compare, so the program ends here.
    if (bitmap == nullptr) {
      std::printf("Our reader leaves \"%s\" to FreeImage.\n", argv[1]);
      return 1;
    }
    FreeImage_Unload(bitmap);

    start = steady::now();
    if (!read_file(argv[1], bytes)) return 1;
    // The verdict may still be pending when this returns, so bytes must stay alive and unchanged
    // until get() below.
    png_grey_pending pending = png_grey_read_before_zlib(memory_byte_source(bytes.data(), bytes.size()), no_consumer);
    ours_before_zlib = std::min(ours_before_zlib, milliseconds(start, steady::now()));
    const bool agrees = pending.bitmap != nullptr && pending.zlib_agrees.get();
    // Measured from the same start as the early bitmap, so it is a total and not the extra wait: a
    // bitmap at 40 ms and a verdict at 55 ms mean 15 ms between them.
    zlib_verdict = std::min(zlib_verdict, milliseconds(start, steady::now()));
    FreeImage_Unload(pending.bitmap);
    if (!agrees) return 1;

    // FreeImage opens the file itself, so this time includes the reading, as ours do.
    start = steady::now();
    bitmap = FreeImage_Load(FIF_PNG, argv[1], 0);
    freeimage = std::min(freeimage, milliseconds(start, steady::now()));
    FreeImage_Unload(bitmap);
  }
  // A ratio below 1 means our reader was faster: 60 ms against 80 ms prints 0.750. Each figure is
  // its own best, perhaps from different rounds.
  std::printf("FreeImage_Load                       %8.1f ms\n", freeimage);
  std::printf("ours, zlib's verdict awaited         %8.1f ms  (%.3f x FreeImage_Load)\n", ours, ours / freeimage);
  std::printf("ours, bitmap before zlib's verdict   %8.1f ms  (%.3f x FreeImage_Load)\n", ours_before_zlib,
              ours_before_zlib / freeimage);
  std::printf("  zlib's verdict came at             %8.1f ms\n", zlib_verdict);
  return 0;
}
