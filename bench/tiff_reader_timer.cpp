// Times our grey TIFF reader against FreeImage_Load on the same file, side
// by side in one run, best of the given number of rounds, and checks that
// the two bitmaps have the same pixels.
//
// Usage: shadefix_tiff_reader_timer <file.tif> [rounds] [threads...]
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/tiff/tiff_grey_reader.h"
#include "threads/thread_split.h"

namespace {

// The file through pread, which any number of threads may call at once.
size_t read_file(const byte_source& source, uint64_t offset, void* buffer, size_t count) {
  // The descriptor is carried in the context pointer's own value, as main packs it, so the pointer
  // is never dereferenced.
  const int descriptor = static_cast<int>(reinterpret_cast<intptr_t>(source.context));
  size_t got = 0;
  // pread may deliver less than asked, so the loop resumes at offset + got. With 100 bytes wanted
  // and 60 left in the file, it reads 60, then 0, and returns 60.
  while (got < count) {
    const ssize_t n = pread(descriptor, static_cast<char*>(buffer) + got, count - got,
                            static_cast<off_t>(offset + got));
    // Covers end of file (0) and errors (-1). It has to precede the cast below, which would turn
    // -1 into a huge count.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool same_pixels(FIBITMAP* a, FIBITMAP* b) {
  // A failed load on either side counts as a difference. Equal pitch and height also make the
  // length compared below valid for both bitmaps.
  if (a == nullptr || b == nullptr || FreeImage_GetPitch(a) != FreeImage_GetPitch(b) ||
      FreeImage_GetHeight(a) != FreeImage_GetHeight(b))
    return false;
  // Widened before multiplying: a pitch of 70000 times 70000 rows would overflow 32 bits. Whole
  // scanlines are compared, padding bytes included.
  return std::memcmp(FreeImage_GetBits(a), FreeImage_GetBits(b),
                     size_t{FreeImage_GetPitch(a)} * FreeImage_GetHeight(a)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_tiff_reader_timer <file.tif> [rounds] [threads...]\n");
    return 2;
  }
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The default thread count is timed first, then those from the command line: "file.tif 5 1 4"
  // gives five rounds of the default, 1 and 4 threads.
  std::vector<int> thread_counts = {thread_count()};
  for (int i = 3; i < argc; ++i) thread_counts.push_back(std::atoi(argv[i]));
  const int descriptor = open(argv[1], O_RDONLY);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    std::printf("Cannot open %s\n", argv[1]);
    return 1;
  }
  // Every read goes through this descriptor, so it stays open until the last round is over.
  const byte_source source{reinterpret_cast<const void*>(static_cast<intptr_t>(descriptor)),
                           static_cast<uint64_t>(status.st_size), read_file};
  double best_freeimage = 1e30;
  std::vector<double> best_ours(thread_counts.size(), 1e30);
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    // Kept until the end of the round, as each thread count's result is compared with it.
    FIBITMAP* theirs = FreeImage_Load(FIF_TIFF, argv[1], 0);
    best_freeimage = std::min(best_freeimage, seconds_since(start));
    for (size_t t = 0; t < thread_counts.size(); ++t) {
      start = std::chrono::steady_clock::now();
      FIBITMAP* ours = read_tiff_grey(source, thread_counts[t]);
      best_ours[t] = std::min(best_ours[t], seconds_since(start));
      // Compared after the clock is read, so the check adds nothing to the time. One mismatch
      // keeps this false for all later rounds.
      same = same && same_pixels(ours, theirs);
      if (ours != nullptr) FreeImage_Unload(ours);
    }
    FreeImage_Unload(theirs);
  }
  std::printf("FreeImage_Load: %.1f ms\n", best_freeimage * 1e3);
  // A ratio below 1 means our reader was faster: 20 ms against 50 ms prints 0.40x.
  for (size_t t = 0; t < thread_counts.size(); ++t)
    std::printf("read_tiff_grey, %d threads: %.1f ms (%.2fx FreeImage_Load)\n", thread_counts[t],
                best_ours[t] * 1e3, best_ours[t] / best_freeimage);
  std::printf("same pixels: %s\n", same ? "yes" : "NO");
  close(descriptor);
  return same ? 0 : 1;
}
