// A stack written page by page: read back with FreeImage's multi-page
// reader, each page is what write_result's file of that bitmap alone reads
// back as, whatever the pages' sizes and depths, with either arithmetic's
// writers; libtiff's own tools take the file; and a write that fails is
// reported as the failure it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cli/output/page_output.h"
#include "cli/output/save_result.h"
#include "correction/correction.h"
#include "testing/same_bitmap.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

struct page_shape {
  unsigned width;
  unsigned height;
  unsigned bits;  // 8: greyscale with a black-to-white palette; 16: FIT_UINT16
};

bitmap_ptr make_page(const page_shape& shape, unsigned index) {
  std::mt19937 random(shape.width * 131u + shape.height * 7u + index);
  bitmap_ptr page = shape.bits == 8 ? make_grey(shape.width, shape.height,
                                                [&](unsigned, unsigned) {
                                                  return static_cast<uint8_t>(random());
                                                })
                                    : make_grey16(shape.width, shape.height,
                                                  [&](unsigned, unsigned) {
                                                    return static_cast<uint16_t>(random());
                                                  });
  // Each page's resolution its own, so that a page read with another's
  // fields shows.
  FreeImage_SetDotsPerMeterX(page.get(), 2835 + 40 * index);
  FreeImage_SetDotsPerMeterY(page.get(), 3937 + 80 * index);
  return page;
}

std::vector<uint8_t> bytes_of(int descriptor) {
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(descriptor, 0, SEEK_END)));
  EXPECT_EQ(pread(descriptor, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
}

// write_result's file of `page` alone.
std::vector<uint8_t> single_page_file(FIBITMAP* page, const correction_arithmetic& arithmetic) {
  const int descriptor = memfd_create("single", MFD_CLOEXEC);
  EXPECT_TRUE(write_result(page, FIF_TIFF, descriptor, arithmetic).saved);
  std::vector<uint8_t> bytes = bytes_of(descriptor);
  close(descriptor);
  return bytes;
}

struct stack_case {
  std::string name;
  std::vector<page_shape> pages;
};

void PrintTo(const stack_case& c, std::ostream* out) { *out << c.name; }

class PageOutput : public testing::TestWithParam<stack_case> {};

TEST_P(PageOutput, EachPageReadsBackAsItsSinglePageFile) {
  const stack_case& c = GetParam();
  temporary_directory directory;
  std::vector<bitmap_ptr> pages;
  for (size_t i = 0; i < c.pages.size(); ++i)
    pages.push_back(make_page(c.pages[i], static_cast<unsigned>(i)));
  for (const correction_arithmetic* arithmetic : {&fast_arithmetic, &reference_arithmetic}) {
    SCOPED_TRACE(arithmetic == &fast_arithmetic ? "fast" : "reference");
    const int descriptor = memfd_create("stack", MFD_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    page_output output = begin_pages(descriptor);
    for (const bitmap_ptr& page : pages) {
      const save_outcome written = write_page(output, page.get(), *arithmetic);
      ASSERT_TRUE(written.saved);
      ASSERT_EQ(written.error, 0);
    }
    ASSERT_TRUE(finish_pages(output).saved);
    const std::vector<uint8_t> stack = bytes_of(descriptor);
    close(descriptor);
    const std::string stack_path = directory.file("stack.tif");
    write_bytes(stack_path, stack);

    if (pages.size() == 1) {
      EXPECT_TRUE(stack == single_page_file(pages[0].get(), *arithmetic));
    }
    FIMULTIBITMAP* read = FreeImage_OpenMultiBitmap(FIF_TIFF, stack_path.c_str(), FALSE, TRUE,
                                                    FALSE, 0);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(FreeImage_GetPageCount(read), static_cast<int>(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const std::string single_path = directory.file("single.tif");
      write_bytes(single_path, single_page_file(pages[i].get(), *arithmetic));
      const bitmap_ptr expected(FreeImage_Load(FIF_TIFF, single_path.c_str(), 0));
      ASSERT_NE(expected, nullptr);
      FIBITMAP* page = FreeImage_LockPage(read, static_cast<int>(i));
      ASSERT_NE(page, nullptr);
      const char* difference = bitmap_difference(page, expected.get());
      EXPECT_EQ(difference, nullptr) << difference;
      FreeImage_UnlockPage(read, page, FALSE);
    }
    FreeImage_CloseMultiBitmap(read, 0);

    // libtiff's own reader walks the same chain of directories and decodes
    // every strip without a word.
    if (std::system("command -v tiffinfo >/dev/null 2>&1") == 0) {
      const program_run decoded = run_command(
          directory.path, {"/bin/sh", "-c", "tiffinfo -D \"$0\" >/dev/null", stack_path});
      EXPECT_EQ(decoded.status, 0);
      EXPECT_EQ(decoded.err, "");
      const program_run info = run_command(directory.path, {"/bin/sh", "-c", "tiffinfo \"$0\"",
                                                            stack_path});
      EXPECT_EQ(info.status, 0) << info.err;
      size_t directories = 0;
      for (size_t at = info.out.find("TIFF Directory at offset"); at != std::string::npos;
           at = info.out.find("TIFF Directory at offset", at + 1))
        ++directories;
      EXPECT_EQ(directories, pages.size());
    }
  }
}

// Random pixels code to more than they hold: 1500 x 1500 makes a page of
// several 1 MiB writes, placed after a page whose end is odd.
INSTANTIATE_TEST_SUITE_P(
    Stacks, PageOutput,
    testing::Values(stack_case{"one_page", {{37, 29, 8}}},
                    stack_case{"one_page_16_bit", {{37, 29, 16}}},
                    stack_case{"three_pages", {{37, 29, 8}, {64, 48, 8}, {5, 3, 8}}},
                    stack_case{"mixed_depths_and_sizes",
                               {{40, 30, 8}, {17, 50, 16}, {1, 64, 8}, {1, 1, 16}, {1500, 1500, 8},
                                {300, 200, 16}}}),
    [](const testing::TestParamInfo<stack_case>& info) { return info.param.name; });

// A descriptor that cannot take a page gives the errno of the write that
// failed, and the failing page is never counted as written.
TEST(PageOutputFailures, AFailedWriteIsReportedWithItsError) {
  const bitmap_ptr page = make_page({300, 200, 8}, 0);
  const bitmap_ptr page16 = make_page({300, 200, 16}, 1);

  // A pipe has no offsets to write at, as for write_result.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  page_output piped = begin_pages(ends[1]);
  EXPECT_EQ(write_page(piped, page.get(), fast_arithmetic).error, ESPIPE);
  EXPECT_EQ(piped.pages, 0u);
  close(ends[0]);
  close(ends[1]);

  // No page: no file.
  page_output empty = begin_pages(-1);
  EXPECT_FALSE(finish_pages(empty).saved);

  // The file may grow by one page only (RLIMIT_FSIZE, in a child of its
  // own): the second page fails with EFBIG, by either writer.
  const int one_page_bytes = [&] {
    const int descriptor = memfd_create("measure", MFD_CLOEXEC);
    page_output output = begin_pages(descriptor);
    EXPECT_TRUE(write_page(output, page.get(), fast_arithmetic).saved);
    close(descriptor);
    return static_cast<int>(output.end);
  }();
  for (FIBITMAP* second : {page.get(), page16.get()}) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const int descriptor = memfd_create("limited", MFD_CLOEXEC);
      const rlimit limit{static_cast<rlim_t>(one_page_bytes + 100),
                         static_cast<rlim_t>(one_page_bytes + 100)};
      if (descriptor < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      page_output output = begin_pages(descriptor);
      if (!write_page(output, page.get(), fast_arithmetic).saved) _exit(11);
      const save_outcome failed = write_page(output, second, fast_arithmetic);
      _exit(!failed.saved && failed.error == EFBIG && output.pages == 1 ? 0 : 12);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // Past the 4 GiB that a TIFF's offsets can reach, a page fails as a file
  // too large, by either writer; FreeImage's reports a save whose strips
  // libtiff refused (the file is sparse: little of it is written).
  const int descriptor = memfd_create("large", MFD_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  page_output large = begin_pages(descriptor);
  ASSERT_TRUE(write_page(large, page.get(), fast_arithmetic).saved);
  large.end = (uint64_t{1} << 32) - 1000;
  ASSERT_EQ(ftruncate(descriptor, static_cast<off_t>(large.end)), 0);
  for (FIBITMAP* next : {page.get(), page16.get()}) {
    const save_outcome failed = write_page(large, next, fast_arithmetic);
    EXPECT_FALSE(failed.saved);
    EXPECT_EQ(failed.error, EFBIG);
    EXPECT_EQ(large.pages, 1u);
  }
  close(descriptor);
}

}  // namespace
