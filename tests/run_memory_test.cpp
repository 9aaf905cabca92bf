#include "cli/run_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RunMemory, CountsTheInputThreeGreyBitmapsAndTwoLines) {
  struct row {
    uint64_t width, height, bits_per_pixel, bytes;
  };
  // Scanlines are padded to 4 bytes; each bitmap carries 2048 bytes of header
  // and palette; the lines are as long as the longer side.
  const row rows[] = {
      {1, 1, 8, 4 * (4 + 2048) + 2},
      {7, 3, 8, 4 * (8 * 3 + 2048) + 14},
      {5, 2, 24, (16 * 2 + 2048) + 3 * (8 * 2 + 2048) + 10},
      {9, 1, 1, (4 + 2048) + 3 * (12 + 2048) + 18},
      {100000, 100000, 8, 4 * (uint64_t{100000} * 100000 + 2048) + 200000},
  };
  for (const row& r : rows)
    EXPECT_EQ(run_memory_bytes(r.width, r.height, r.bits_per_pixel), r.bytes) << r.width;
}

TEST(RunMemory, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(run_memory_bytes(UINT32_MAX, UINT32_MAX, 128), UINT64_MAX);
  EXPECT_EQ(run_memory_bytes(UINT64_MAX, 2, 8), UINT64_MAX);
  EXPECT_EQ(run_memory_bytes(3, UINT64_MAX, 8), UINT64_MAX);
}

}  // namespace
