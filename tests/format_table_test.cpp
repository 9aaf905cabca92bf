// The format table holds FreeImage's own answers as constants, its readers
// of our own are tried on what the run takes, and the input's byte_source
// reads what read_source reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/image_io.h"
#include "correction/correction.h"
#include "testing/encoded.h"
#include "tests/test_images.h"

namespace {

// A row for each format the library has, at its number, whose answers are
// the library's: a different build of it would change what is admitted and
// written, and this says so.
TEST(FormatTable, HoldsTheLibrarysOwnAnswers) {
  ASSERT_EQ(format_rows().size(), static_cast<size_t>(FreeImage_GetFIFCount()));
  for (const format_row& row : format_rows()) {
    const FREE_IMAGE_FORMAT format = row.format;
    SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
    EXPECT_EQ(&format_row_of(format), &row);
    EXPECT_EQ(row.readable, FreeImage_FIFSupportsReading(format) != FALSE);
    EXPECT_EQ(row.header_only_load, FreeImage_FIFSupportsNoPixels(format) != FALSE);
    EXPECT_EQ(row.writable, FreeImage_FIFSupportsWriting(format) != FALSE);
    EXPECT_EQ(row.holds_grey8, FreeImage_FIFSupportsExportType(format, FIT_BITMAP) &&
                                   FreeImage_FIFSupportsExportBPP(format, 8));
    EXPECT_EQ(row.holds_grey16, FreeImage_FIFSupportsExportType(format, FIT_UINT16) != FALSE);
  }
  const format_row& unknown = format_row_of(FIF_UNKNOWN);
  EXPECT_FALSE(unknown.readable);
  EXPECT_FALSE(unknown.writable);
  EXPECT_FALSE(format_row_of(static_cast<FREE_IMAGE_FORMAT>(9999)).readable);
}

// Our PNG reader takes a 16-bit file only in a run that corrects it
// (--16-bit). Any other admits it (PNG's colour is not judged from its
// header) and leaves it to FreeImage's load and the correction's refusal,
// as ever.
TEST(FormatTable, OwnReaderTakesSixteenBitFilesOnlyWhereTheRunDoes) {
  const bitmap_ptr image = make_grey16(37, 11, [](unsigned x, unsigned y) {
    return static_cast<uint16_t>(x * 1700 + y * 31);
  });
  const std::string bytes = encoded(image.get(), FIF_PNG);
  const input_source source = memory_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const admission without = admit_image(source);
  ASSERT_EQ(without.refused, refusal::none);
  EXPECT_EQ(load_with_own_reader(source, without), nullptr);
  admission admitted = admit_image(source, true);
  ASSERT_EQ(admitted.refused, refusal::none);
  const bitmap_ptr ours(load_with_own_reader(source, admitted));
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(FreeImage_GetImageType(ours.get()), FIT_UINT16);
  EXPECT_EQ(pixel_bytes(ours.get()), pixel_bytes(image.get()));
}

// Over bytes in memory and over a kept descriptor, read by several threads
// at once, past the end too.
TEST(InputByteSource, ReadsWhatTheSourceHolds) {
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  char name[] = "/tmp/shadefix-byte-source-XXXXXX";
  const int descriptor = mkstemp(name);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
  input_source on_disk = open_input(name, run_kept_cap(run_memory_limit()));
  unlink(name);
  const input_source in_memory =
      memory_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (const input_source* source : std::vector<const input_source*>{&in_memory, &on_disk}) {
    const byte_source reader = input_byte_source(*source);
    ASSERT_EQ(reader.size, bytes.size());
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (uint64_t at = static_cast<uint64_t>(t) * 4099; at < bytes.size() + 100; at += 65537) {
          char got[300];
          const size_t count = reader.read(reader, at, got, sizeof got);
          const size_t expected = at >= bytes.size() ? 0 : std::min<size_t>(300, bytes.size() - at);
          if (count != expected || (count > 0 && bytes.compare(at, count, got, count) != 0))
            ++wrong[t];
        }
      });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  }
  close_input(on_disk);
}

}  // namespace
