#include "correction/correction.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blur/gaussian_blur.h"
#include "threads/thread_split.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

TEST(RunMemory, CountsTheInputThreeGreyBitmapsAndTheBlur) {
  struct row {
    uint64_t width, height, bits_per_pixel, bitmap_bytes;
  };
  // Scanlines are padded to 4 bytes; each bitmap carries 2048 bytes of header
  // and palette.
  const row rows[] = {
      {1, 1, 8, 4 * (4 + 2048)},
      {7, 3, 8, 4 * (8 * 3 + 2048)},
      {5, 2, 24, (16 * 2 + 2048) + 3 * (8 * 2 + 2048)},
      {9, 1, 1, (4 + 2048) + 3 * (12 + 2048)},
      {100000, 100000, 8, 4 * (uint64_t{100000} * 100000 + 2048)},
  };
  for (const row& r : rows)
    for (const int threads : {1, 8})
      EXPECT_EQ(run_memory_bytes(r.width, r.height, r.bits_per_pixel, 25.0, threads),
                r.bitmap_bytes + gaussian_blur_working_bytes(static_cast<uint32_t>(r.width),
                                                             static_cast<uint32_t>(r.height), 8,
                                                             25.0, threads))
          << r.width << " threads " << threads;
}

TEST(RunMemory, CountsBuffersOnlyForThreadsThatHaveWork) {
  // A 1 x 1 image gives each pass one task: one thread works, whatever the
  // count asked for.
  EXPECT_EQ(run_memory_bytes(1, 1, 8, 25.0, 4096), run_memory_bytes(1, 1, 8, 25.0, 1));
  EXPECT_GT(run_memory_bytes(4096, 4096, 8, 25.0, 8), run_memory_bytes(4096, 4096, 8, 25.0, 1));
}

TEST(RunMemory, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(run_memory_bytes(UINT32_MAX, UINT32_MAX, 128), UINT64_MAX);
  EXPECT_EQ(run_memory_bytes(UINT64_MAX, 2, 8), UINT64_MAX);
  EXPECT_EQ(run_memory_bytes(3, UINT64_MAX, 8), UINT64_MAX);
}

// Threads whose buffers do not fit become fewer threads; an image whose
// bitmaps alone do not fit keeps them and its figure.
TEST(RunMemory, ThreadsThatDoNotFitBecomeFewer) {
  const uint64_t limit = run_memory_limit();
  const fitted_threads fitted = fit_threads_to_memory(2048, 2048, 8, 4000);
  EXPECT_LE(fitted.needed_bytes, limit);
  EXPECT_EQ(fitted.needed_bytes, run_memory_bytes(2048, 2048, 8, INFINITY, fitted.threads));
  ASSERT_GE(fitted.threads, 1);
  ASSERT_LT(fitted.threads, 4000);
  EXPECT_GT(run_memory_bytes(2048, 2048, 8, INFINITY, fitted.threads + 1), limit);

  const fitted_threads eight = fit_threads_to_memory(2048, 2048, 8, 8);
  EXPECT_EQ(eight.threads, 8);
  EXPECT_EQ(eight.needed_bytes, run_memory_bytes(2048, 2048, 8, INFINITY, 8));
  const fitted_threads too_large = fit_threads_to_memory(100000, 100000, 8, 8);
  EXPECT_EQ(too_large.threads, 8);
  EXPECT_EQ(too_large.needed_bytes, run_memory_bytes(100000, 100000, 8, INFINITY, 8));
}

// The figure judged for a header's claim stands for a bitmap of that size
// and depth only: another bitmap gets a figure of its own.
TEST(RunMemory, TheCorrectionTakesTheFigureJudgedForItsClaimOnly) {
  FIBITMAP* input = FreeImage_Allocate(16, 8, 8);
  ASSERT_NE(input, nullptr);
  const run_memory_figure beyond{uint64_t{1} << 40, uint64_t{1} << 30};
  const struct {
    judged_claim claim;
    correction_failure expected;
    uint64_t needed_bytes;
  } cases[] = {
      {{16, 8, 8, beyond}, correction_failure::image_too_large, beyond.needed_bytes},
      {{17, 8, 8, beyond}, correction_failure::none, run_memory_bytes(16, 8, 8)},
      {{16, 9, 8, beyond}, correction_failure::none, run_memory_bytes(16, 8, 8)},
      {{16, 8, 24, beyond}, correction_failure::none, run_memory_bytes(16, 8, 8)},
  };
  for (const auto& c : cases) {
    const correction made = correct_bitmap(input, {2.0, 0, 3}, fast_arithmetic, {}, &c.claim);
    EXPECT_EQ(made.failure, c.expected) << c.claim.width << "x" << c.claim.height;
    EXPECT_EQ(made.memory.needed_bytes, c.needed_bytes) << c.claim.width << "x" << c.claim.height;
    if (made.result != nullptr) FreeImage_Unload(made.result);
  }
  FreeImage_Unload(input);
}

TEST(RunMemory, TooManyThreadsStillGiveTheResult) {
  const temporary_directory directory;
  save(make_grey(2048, 2048, [](unsigned x, unsigned y) { return (x * 7 + y * 3) & 255; }).get(),
       FIF_PNG, directory.file("in.png"));
  ASSERT_GT(run_memory_bytes(2048, 2048, 8, INFINITY, 4096), run_memory_limit());
  const program_run many =
      run_program(directory.path, {"--threads", "4096", "-o", "many.tif", "in.png", "5", "0", "0"});
  EXPECT_EQ(many.out, "");
  EXPECT_EQ(many.status, 0);
  ASSERT_EQ(run_program(directory.path, {"--threads=1", "-o", "one.tif", "in.png", "5", "0", "0"})
                .status,
            0);
  EXPECT_TRUE(read_file(directory.file("many.tif")) == read_file(directory.file("one.tif")));
}

// Peak resident memory of the program and everything it waited for, in
// bytes, from wait4; 0 when the run did not end with status 0.
uint64_t peak_of_run(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> text{SHADEFIX_PROGRAM};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& t : text) argv.push_back(t.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0 || setenv("OMP_NUM_THREADS", "8", 1) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// The fault this guards: a blur whose threads each hold a buffer as long as
// the image's longer side times 32 lanes of doubles, which the figure did
// not count (hundreds of MiB here, against a few MiB of pixels).
TEST(RunMemory, FigureCoversThePeakOfAThinImageWithAWideKernelOnEightThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory and quarantine are no part of the figure";
#endif
  const temporary_directory directory;
  const unsigned height = 300000;
  const double radius = 2000.0;  // 8005 taps
  save(make_grey(1, height, [](unsigned, unsigned y) { return static_cast<uint8_t>(y * 37 % 251); })
           .get(),
       FIF_PNG, directory.file("thin.png"));
  save(make_grey(1, 1, [](unsigned, unsigned) { return uint8_t{90}; }).get(), FIF_PNG,
       directory.file("tiny.png"));
  const std::string radius_text = std::to_string(radius);
  const uint64_t tiny = peak_of_run(directory.path, {"tiny.png", radius_text, "0", "0"});
  const uint64_t thin = peak_of_run(directory.path, {"thin.png", radius_text, "0", "0"});
  ASSERT_GT(tiny, 0u);
  ASSERT_GT(thin, 0u);
  const uint64_t figure = run_memory_bytes(1, height, 8, radius, 8);
  EXPECT_LE(thin - tiny, figure) << "peak " << thin << " bytes, of which " << tiny
                                 << " for a 1 x 1 image; figure " << figure;
}

}  // namespace
