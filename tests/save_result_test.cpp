// write_result onto a result file's descriptor with each arithmetic: the
// parallel TIFF writer, where the fast arithmetic uses it, must leave the
// file FreeImage's writer leaves, through the descriptor's write buffering,
// past several 1 MiB writes, and the bitmaps it does not cover and the other
// formats must go to FreeImage unchanged.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "cli/format_registry/format_table.h"
#include "cli/output/save_result.h"
#include "correction/correction.h"
#include "formats/tiff/tiff_writer.h"
#include "tests/run_program.h"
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
  unsigned bits_per_pixel;  // 8: greyscale with a black-to-white palette; 16: FIT_UINT16
  bool covered;             // whether the parallel writer serves it
};

bitmap_ptr make_case_bitmap(const result_case& c) {
  std::mt19937 random(c.width + 31u * c.height);
  std::uniform_int_distribution<int> byte(0, 255);
  if (c.bits_per_pixel == 8)
    return make_grey(c.width, c.height, [&](unsigned, unsigned) {
      return static_cast<uint8_t>(byte(random));
    });
  if (c.bits_per_pixel == 16)
    return make_grey16(c.width, c.height, [&](unsigned, unsigned) {
      return static_cast<uint16_t>(random());
    });
  std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * c.height * (c.bits_per_pixel / 8));
  for (uint8_t& value : bytes) value = static_cast<uint8_t>(byte(random));
  return make_bitmap(c.width, c.height, c.bits_per_pixel, bytes);
}

// GoogleTest names the case by this, not by a dump of its bytes.
void PrintTo(const result_case& c, std::ostream* out) { *out << c.name; }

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
                    result_case{"tiff_grey16", FIF_TIFF, 300, 200, 16, true},
                    result_case{"png", FIF_PNG, 300, 200, 8, true}),
    [](const testing::TestParamInfo<result_case>& info) { return info.param.name; });

// Whether FreeImage reads back, with its size, what its writer for `format`
// made of an 8-bit greyscale image; read in a process of its own, since the
// readers of some formats are not safe on such files.
bool written_and_read_back(FREE_IMAGE_FORMAT format, unsigned width, unsigned height,
                           const std::string& path) {
  const bitmap_ptr image =
      make_grey(width, height, [](unsigned x, unsigned y) { return (3 * x + 5 * y) & 255; });
  bool saved = false;
  {
#if defined(__SANITIZE_ADDRESS__)
    // Some of FreeImage's encoders leak a little on every save.
    const __lsan::ScopedDisabler encoders_leak;
#endif
    saved = FreeImage_Save(format, image.get(), path.c_str(), 0) != FALSE;
  }
  if (!saved) return false;
  const pid_t child = fork();
  if (child == 0) {
    FIBITMAP* read = FreeImage_Load(format, path.c_str(), 0);
    _exit(read != nullptr && FreeImage_GetWidth(read) == width &&
                  FreeImage_GetHeight(read) == height
              ? 0
              : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every writer that takes 8-bit greyscale makes a file that FreeImage reads
// back, except those refused up front, which fail on this library: if one of
// them is mended, its refusal goes. The rows whose name cannot hold grey are
// refused too, and their writer's file is indeed no file of that name's kind
// (a PGM under a PBM's name).
TEST(OutputFormats, ExactlyTheWritersThatFailAreRefused) {
  temporary_directory directory;
  int usable = 0;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsExportBPP(format, 8) ||
        !FreeImage_FIFSupportsExportType(format, FIT_BITMAP))
      continue;
    const std::string extensions = FreeImage_GetFIFExtensionList(format);
    const std::string name = directory.file("out." + extensions.substr(0, extensions.find(',')));
    if (FreeImage_GetFIFFromFilename(name.c_str()) != format) continue;  // PBMRAW and the like
    SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
    const bool refused = !check_output_format(name.c_str());
#if defined(__SANITIZE_ADDRESS__)
    // Debian's JPEG XR encoder copies between overlapping buffers, which
    // AddressSanitizer reports in this very save; the release build tries it.
    if (format == FIF_JXR) continue;
#endif
    // ICO's writer takes small square images only.
    const bool read_back = written_and_read_back(format, 32, 32, name);
    if (format_row_of(format).name_holds_no_grey8) {
      EXPECT_TRUE(refused);
      EXPECT_TRUE(read_back);
      EXPECT_EQ(read_file(name).substr(0, 2), "P5");
      continue;
    }
    EXPECT_EQ(read_back, !refused);
    usable += refused ? 0 : 1;
    if (format == FIF_PSD) {
      ASSERT_TRUE(refused);
      // The writer reports success, and other readers cannot make sense of
      // the file either.
      ASSERT_TRUE(file_exists(name));
      if (std::system("command -v identify >/dev/null 2>&1") == 0) {
        EXPECT_NE(run_command(directory.path, {"/bin/sh", "-c", "identify \"$0\"", name}).status, 0);
      }
    }
  }
  EXPECT_GE(usable, 10);
  EXPECT_FALSE(check_output_format("x.psd"));
  EXPECT_FALSE(check_output_format("x.jxr"));
  EXPECT_FALSE(check_output_format("x.pbm"));
  EXPECT_TRUE(check_output_format("x.pgm"));
}

// FIT_UINT16 samples of every value's high and low byte, read back in a
// process of its own: the type, the size and the samples as the file holds
// them (JPEG 2000's coding at its default rate loses some).
struct grey16_readback {
  bool read = false;
  bool same_samples = false;
};

grey16_readback grey16_written_and_read_back(FREE_IMAGE_FORMAT format, const std::string& path) {
  const bitmap_ptr image =
      make_grey16(48, 40, [](unsigned x, unsigned y) { return static_cast<uint16_t>(x * 1361 + y * 257); });
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (descriptor < 0) return {};
  const bool saved = write_result(image.get(), format, descriptor, fast_arithmetic).saved;
  close(descriptor);
  if (!saved) return {};
  const pid_t child = fork();
  if (child == 0) {
    FIBITMAP* read = FreeImage_Load(format, path.c_str(), 0);
    if (read == nullptr || FreeImage_GetImageType(read) != FIT_UINT16 ||
        FreeImage_GetWidth(read) != 48 || FreeImage_GetHeight(read) != 40)
      _exit(1);
    _exit(pixel_bytes(read) == pixel_bytes(image.get()) ? 0 : 2);
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 1) return {};
  return {true, WEXITSTATUS(status) == 0};
}

// With --16-bit, exactly the formats whose writer, through the program's
// own save, makes a file that reads back as 16-bit grey are taken; BMP's,
// Targa's, ICO's and XPM's writers take a FIT_UINT16 bitmap too and make
// colour of it. Each format is named by its first extension. What is
// refused for 8-bit grey stays refused and is not tried (WebP's writer
// frees a pointer it never allocated when handed FIT_UINT16).
TEST(OutputFormats, SixteenBitGreyIsTakenByTheWritersThatKeepIt) {
  temporary_directory directory;
  std::vector<std::string> taken;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    const char* extensions = FreeImage_GetFIFExtensionList(format);
    if (extensions == nullptr) continue;
    const std::string list = extensions;
    const std::string name = directory.file("out." + list.substr(0, list.find(',')));
    if (FreeImage_GetFIFFromFilename(name.c_str()) != format || !check_output_format(name.c_str()))
      continue;
    SCOPED_TRACE(name);
    const bool refused = !check_output_format(name.c_str(), true);
    const grey16_readback back = grey16_written_and_read_back(format, name);
    EXPECT_EQ(back.read, !refused);
    if (back.read) {
      EXPECT_EQ(back.same_samples, format != FIF_J2K && format != FIF_JP2);
    }
    if (!refused) taken.push_back(FreeImage_GetFormatFromFIF(format));
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"PGM", "PNG", "PPM", "TIFF", "J2K", "JP2"}));
  EXPECT_FALSE(check_output_format("x.pbm", true));
  EXPECT_FALSE(check_output_format("x.jpg", true));
  EXPECT_TRUE(check_output_format("x.jpg", false));
}

// What each writer the program uses makes of noise, in the shapes that pay
// most for padding and coding (one pixel wide above all), stays within its
// format's bound, with a page for headers and palettes. Some coders come
// close to theirs: BMP pays 4 bytes for each pixel of a one-pixel-wide row.
TEST(OutputFormats, EveryWritersWorstResultIsWithinItsFormatsBound) {
  constexpr uint64_t headers = 4096;
  const struct {
    unsigned width, height;
  } shapes[] = {{1, 60000}, {3, 20000}, {16, 16}, {256, 256}};
  int formats = 0;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    const char* extensions = FreeImage_GetFIFExtensionList(format);
    if (extensions == nullptr) continue;
    const std::string list = extensions;
    const std::string name = "out." + list.substr(0, list.find(','));
    const format_row& row = format_row_of(format);
    if (FreeImage_GetFIFFromFilename(name.c_str()) != format || !row.writable ||
        !row.holds_grey8 || row.writer_broken)
      continue;
    SCOPED_TRACE(name);
    int written = 0;
    for (const auto& shape : shapes) {
      // ICO's writer takes small squares only.
      if (row.largest_side != 0 && (shape.width != shape.height || shape.width > row.largest_side))
        continue;
      SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height));
      std::mt19937 random(shape.width * 7 + shape.height);
      const bitmap_ptr noise = make_grey(shape.width, shape.height, [&](unsigned, unsigned) {
        return static_cast<uint8_t>(random() & 255);
      });
      const int descriptor = memfd_create("result", MFD_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      // JPEG 2000's writers refuse the narrowest images.
      if (write_result(noise.get(), format, descriptor, fast_arithmetic).saved) {
        ++written;
        const auto size = static_cast<uint64_t>(lseek(descriptor, 0, SEEK_END));
        EXPECT_LE(size, worst_case_result_bytes(
                            format, uint64_t{shape.width} * shape.height, headers));
      }
      close(descriptor);
    }
    EXPECT_GT(written, 0);
    ++formats;
  }
  EXPECT_GE(formats, 10);
}

// A 16-bit result takes at most twice its format's 8-bit bound a pixel. So
// the bound on any result of a run (largest_admitted_pixels(), a third of
// the run's memory, at the format's bound, and the run's memory again for
// headers) holds a 16-bit one too: a 16-bit run needs more than 5 bytes a
// pixel, and 2/5 of the memory at twice a bound of up to 15 bytes a pixel
// is within it (any_coder's 64 are far above what those coders write).
TEST(OutputFormats, SixteenBitResultsTakeAtMostTwiceTheBound) {
  constexpr uint64_t headers = 4096;
  const struct {
    unsigned width, height;
  } shapes[] = {{1, 30000}, {3, 10000}, {256, 256}};
  for (const char* name : {"out.png", "out.pgm", "out.ppm", "out.tif", "out.j2k", "out.jp2"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(check_output_format(name, true));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name);
    int written = 0;
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height));
      std::mt19937 random(shape.width * 7 + shape.height);
      const bitmap_ptr noise = make_grey16(shape.width, shape.height, [&](unsigned, unsigned) {
        return static_cast<uint16_t>(random());
      });
      const int descriptor = memfd_create("result", MFD_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      if (write_result(noise.get(), format, descriptor, fast_arithmetic).saved) {
        ++written;
        const auto size = static_cast<uint64_t>(lseek(descriptor, 0, SEEK_END));
        EXPECT_LE(size, 2 * worst_case_result_bytes(format, uint64_t{shape.width} * shape.height,
                                                    headers));
      }
      close(descriptor);
    }
    EXPECT_GT(written, 0);
  }
}

// The sizes ICO's writer takes, tried against the writer itself at each edge.
TEST(OutputFormats, IconSizesAreThoseTheWriterTakes) {
  temporary_directory directory;
  const std::string name = directory.file("out.ico");
  const struct {
    unsigned width, height;
  } sizes[] = {{15, 15}, {16, 16}, {256, 256}, {257, 257}, {16, 17}, {40, 30}, {1, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const bool taken = check_output_size(FIF_ICO, name.c_str(), size.width, size.height);
    EXPECT_EQ(written_and_read_back(FIF_ICO, size.width, size.height, name), taken);
    std::remove(name.c_str());
  }
  EXPECT_TRUE(check_output_size(FIF_PNG, "out.png", 1, 100000));
}

}  // namespace
