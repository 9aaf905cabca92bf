// write_result onto a result file's descriptor with each arithmetic: the
// parallel TIFF writer, where the fast arithmetic uses it, must leave the
// file FreeImage's writer leaves, through the descriptor's write buffering,
// past several 1 MiB writes, and the bitmaps it does not cover and the other
// formats must go to FreeImage unchanged.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "cli/correction.h"
#include "cli/save_result.h"
#include "formats/tiff_writer.h"
#include "tests/test_images.h"

namespace {

std::vector<uint8_t> written_file(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format,
                                  const correction_arithmetic& arithmetic) {
  const int descriptor = memfd_create("result", MFD_CLOEXEC);
  EXPECT_GE(descriptor, 0);
  const save_outcome outcome = write_result(bitmap, format, descriptor, arithmetic);
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.error, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(descriptor, 0, SEEK_END)));
  EXPECT_EQ(pread(descriptor, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
  return bytes;
}

struct result_case {
  std::string name;
  FREE_IMAGE_FORMAT format;
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;  // 8: greyscale with a black-to-white palette
  bool covered;             // whether the parallel writer serves it
};

bitmap_ptr make_case_bitmap(const result_case& c) {
  std::mt19937 random(c.width + 31u * c.height);
  std::uniform_int_distribution<int> byte(0, 255);
  if (c.bits_per_pixel == 8)
    return make_grey(c.width, c.height, [&](unsigned, unsigned) {
      return static_cast<uint8_t>(byte(random));
    });
  std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * c.height * (c.bits_per_pixel / 8));
  for (uint8_t& value : bytes) value = static_cast<uint8_t>(byte(random));
  return make_bitmap(c.width, c.height, c.bits_per_pixel, bytes);
}

class WriteResult : public testing::TestWithParam<result_case> {};

TEST_P(WriteResult, BothArithmeticsWriteTheLibrarysFile) {
  const result_case& c = GetParam();
  const bitmap_ptr bitmap = make_case_bitmap(c);
  EXPECT_EQ(tiff_writer_covers(bitmap.get()), c.covered);
  const std::vector<uint8_t> expected = written_file(bitmap.get(), c.format, reference_arithmetic);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(written_file(bitmap.get(), c.format, fast_arithmetic) == expected);
}

// Random pixels code to more than they hold, so 1500 x 1500 makes several
// 1 MiB writes; 24-bit pixels are not the parallel writer's.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteResult,
    testing::Values(result_case{"tiff_small", FIF_TIFF, 37, 29, 8, true},
                    result_case{"tiff_several_mebibytes", FIF_TIFF, 1500, 1500, 8, true},
                    result_case{"tiff_colour", FIF_TIFF, 300, 200, 24, false},
                    result_case{"png", FIF_PNG, 300, 200, 8, true}),
    [](const testing::TestParamInfo<result_case>& info) { return info.param.name; });

}  // namespace
