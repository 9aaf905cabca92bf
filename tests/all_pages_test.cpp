// --all-pages run the way users run it: every page of a TIFF stack comes
// out as that page alone would, in order, whatever its size and depth; a
// page that cannot be corrected is named and nothing is written; a format
// other than TIFF is refused for the result.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

enum class page_kind {
  grey8,
  grey16,
  colour,
  damaged,          // no ImageLength
  claims_too_much,  // a header larger than any run may correct, on a few bytes
  shares_strips,    // grey8 whose strips are the page before's
};

struct page {
  unsigned width;
  unsigned height;
  page_kind kind;
};

uint16_t sample(unsigned x, unsigned y, unsigned seed) {
  // A falling background with cells, and some noise, so modes differ page by page.
  const unsigned light = 40000 - 90 * x - 70 * y + (x * 7919 + y * 104729 + seed) % 3000;
  return static_cast<uint16_t>((x % 9 < 3 && y % 7 < 2) ? light / 2 : light);
}

uint32_t read32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The entries of directory `index` (from 0) of a little-endian TIFF's bytes.
char* tiff_entries(std::string& bytes, size_t index, uint16_t& count) {
  uint32_t directory = read32(bytes, 4);
  for (size_t skipped = 0; skipped < index; ++skipped) {
    std::memcpy(&count, bytes.data() + directory, 2);
    directory = read32(bytes, directory + 2 + 12u * count);
  }
  std::memcpy(&count, bytes.data() + directory, 2);
  return bytes.data() + directory + 2;
}

char* entry_of(std::string& bytes, size_t index, uint16_t tag) {
  uint16_t count = 0;
  char* entries = tiff_entries(bytes, index, count);
  for (uint16_t entry = 0; entry < count; ++entry) {
    uint16_t found = 0;
    std::memcpy(&found, entries + 12 * entry, 2);
    if (found == tag) return entries + 12 * entry;
  }
  return nullptr;
}

// Damages page `index` as its kind says: its ImageLength entry becomes a
// second ImageWidth (which libtiff ignores, and the directory lacks a field
// every image needs), or its StripOffsets are those of the page before.
void patch_page(const std::string& path, size_t index, page_kind kind) {
  std::string bytes = read_file(path);
  if (kind == page_kind::damaged) {
    entry_of(bytes, index, TIFFTAG_IMAGELENGTH)[0] = static_cast<char>(TIFFTAG_IMAGEWIDTH);
  } else {
    std::memcpy(entry_of(bytes, index, TIFFTAG_STRIPOFFSETS) + 8,
                entry_of(bytes, index - 1, TIFFTAG_STRIPOFFSETS) + 8, 4);
  }
  write_file(path, bytes);
}

// Writes `pages` as one TIFF, each a directory of its own with pixels and
// a resolution of its own, which follow from its number in the stack: the
// first is `first_number`.
void write_stack(const std::string& path, const std::vector<page>& pages,
                 unsigned first_number = 1) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  unsigned number = first_number - 1;
  for (const page& p : pages) {
    ++number;
    const bool sixteen = p.kind == page_kind::grey16;
    const bool colour = p.kind == page_kind::colour;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, sixteen ? 16 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 100.0f * number);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 50.0f * number);
    if (p.kind == page_kind::claims_too_much) {
      // A strip far shorter than an image larger than any run may correct.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.height);
      const uint8_t garbage[64] = {0xff, 0x13, 0x80, 0x7e, 0x01, 0xfe, 0x22, 0x99};
      TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(garbage), sizeof garbage);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
      const size_t samples = colour ? 3 : 1;
      std::vector<uint8_t> row(p.width * samples * (sixteen ? 2 : 1));
      for (unsigned y = 0; y < p.height; ++y) {
        for (unsigned x = 0; x < p.width; ++x) {
          const uint16_t value = sample(x, y, number);
          if (sixteen)
            std::memcpy(&row[2 * x], &value, 2);
          else
            for (size_t s = 0; s < samples; ++s) row[x * samples + s] = value >> 8;
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
      }
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  for (size_t index = 0; index < pages.size(); ++index)
    if (pages[index].kind == page_kind::damaged || pages[index].kind == page_kind::shares_strips)
      patch_page(path, index, pages[index].kind);
}

struct bitmap_facts {
  unsigned width, height, bits;
  FREE_IMAGE_TYPE type;
  unsigned dpm_x, dpm_y;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
};

bitmap_facts facts_of(FIBITMAP* bitmap) {
  bitmap_facts facts{FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap),
                     FreeImage_GetBPP(bitmap), FreeImage_GetImageType(bitmap),
                     FreeImage_GetDotsPerMeterX(bitmap), FreeImage_GetDotsPerMeterY(bitmap),
                     pixel_bytes(bitmap), {}};
  if (const RGBQUAD* palette = FreeImage_GetPalette(bitmap)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(palette);
    facts.palette.assign(bytes, bytes + 4 * FreeImage_GetColorsUsed(bitmap));
  }
  return facts;
}

// Every page of a multi-page file, read back with FreeImage's multi-page reader.
std::vector<bitmap_facts> pages_of(const std::string& path) {
  std::vector<bitmap_facts> pages;
  FIMULTIBITMAP* stack = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0);
  if (stack == nullptr) return pages;
  for (int index = 0; index < FreeImage_GetPageCount(stack); ++index) {
    FIBITMAP* bitmap = FreeImage_LockPage(stack, index);
    pages.push_back(facts_of(bitmap));
    FreeImage_UnlockPage(stack, bitmap, FALSE);
  }
  FreeImage_CloseMultiBitmap(stack, 0);
  return pages;
}

void expect_same(const bitmap_facts& got, const bitmap_facts& wanted) {
  EXPECT_EQ(got.width, wanted.width);
  EXPECT_EQ(got.height, wanted.height);
  EXPECT_EQ(got.bits, wanted.bits);
  EXPECT_EQ(got.type, wanted.type);
  EXPECT_EQ(got.dpm_x, wanted.dpm_x);
  EXPECT_EQ(got.dpm_y, wanted.dpm_y);
  EXPECT_TRUE(got.pixels == wanted.pixels);
  EXPECT_TRUE(got.palette == wanted.palette);
}

// Each page of the result is the result of the program on that page alone,
// in either mode, with --level too: pages of other sizes and depths, each
// corrected with its own background and mode.
TEST(AllPages, EachPageIsThatPageCorrectedAlone) {
  const std::vector<page> pages = {{300, 200, page_kind::grey8},
                                   {64, 500, page_kind::grey16},
                                   {1000, 20, page_kind::grey8},
                                   {33, 47, page_kind::grey16}};
  const std::vector<std::vector<std::string>> option_sets = {
      {"5", "0", "0"}, {"3", "0", "0", "1", "2"}, {"4", "0", "0", "--level", "90"}};
  temporary_directory directory;
  write_stack(directory.file("stack.tif"), pages);
  for (size_t k = 0; k < pages.size(); ++k)
    write_stack(directory.file("page" + std::to_string(k) + ".tif"), {pages[k]},
                static_cast<unsigned>(k + 1));
  for (const auto& options : option_sets) {
    std::string shown;
    for (const std::string& word : options) shown += " " + word;
    SCOPED_TRACE(shown);
    std::vector<std::string> arguments = {"stack.tif"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--all-pages", "--16-bit", "-o", "all.tif"});
    const program_run all = run_program(directory.path, arguments);
    ASSERT_EQ(all.status, 0) << all.out;
    EXPECT_EQ(all.out, "");
    const std::vector<bitmap_facts> got = pages_of(directory.file("all.tif"));
    ASSERT_EQ(got.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE("page " + std::to_string(k + 1));
      std::vector<std::string> alone = {"page" + std::to_string(k) + ".tif"};
      alone.insert(alone.end(), options.begin(), options.end());
      alone.insert(alone.end(), {"--16-bit", "-o", "alone.tif"});
      const program_run single = run_program(directory.path, alone);
      ASSERT_EQ(single.status, 0) << single.out;
      expect_same(got[k], facts_of(load(directory.file("alone.tif")).get()));
    }
  }
}

// Without the option a stack gives its first page, as ever, and says nothing more.
TEST(AllPages, WithoutItOnlyTheFirstPageIsCorrected) {
  temporary_directory directory;
  write_stack(directory.file("stack.tif"), {{90, 60, page_kind::grey8}, {40, 30, page_kind::colour}});
  write_stack(directory.file("first.tif"), {{90, 60, page_kind::grey8}});
  const program_run stack = run_program(directory.path, {"stack.tif", "5", "0", "0", "-o", "s.tif"});
  const program_run first = run_program(directory.path, {"first.tif", "5", "0", "0", "-o", "f.tif"});
  ASSERT_EQ(stack.status, 0) << stack.out;
  EXPECT_EQ(stack.out, "");
  EXPECT_EQ(read_file(directory.file("s.tif")), read_file(directory.file("f.tif")));
}

// The first page that cannot be corrected ends the run, named by its number
// (from 1) and why; nothing is written and the earlier result stays.
TEST(AllPages, APageThatCannotBeCorrectedIsNamedAndNothingIsWritten) {
  const struct {
    std::vector<page> pages;
    std::vector<std::string> options;
    int status;
    std::string message;
  } cases[] = {
      {{{50, 40, page_kind::grey8}, {50, 40, page_kind::colour}, {50, 40, page_kind::grey8}},
       {},
       1,
       "Page 2 of \"stack.tif\": Unsupported color mode.\n"},
      {{{50, 40, page_kind::grey8}, {50, 40, page_kind::grey8}, {20, 10, page_kind::grey16}},
       {},
       1,
       "Page 3 of \"stack.tif\": Unsupported color mode.\n"},
      {{{50, 40, page_kind::colour}, {50, 40, page_kind::grey8}},
       {},
       1,
       "Page 1 of \"stack.tif\": Unsupported color mode.\n"},
      {{{50, 40, page_kind::grey8}, {50, 40, page_kind::damaged}},
       {},
       1,
       "Page 2 of \"stack.tif\": it is damaged and cannot be read.\n"},
      // Its bytes were let go once the page before was decoded, and are not
      // read again.
      {{{600, 400, page_kind::grey8}, {600, 400, page_kind::shares_strips}},
       {},
       1,
       "Page 2 of \"stack.tif\": it is damaged and cannot be read.\n"},
      // Judged by its header before its pixels are allocated: the run
      // stays small (below).
      {{{50, 40, page_kind::grey8}, {65000, 65000, page_kind::claims_too_much}},
       {},
       1,
       "Page 2 of \"stack.tif\": File \"stack.tif\" is too large: correcting a 65000 x 65000 "
       "image needs"},
      {{{50, 40, page_kind::grey16}, {50, 40, page_kind::grey8}},
       {"--16-bit", "--level", "300"},
       2,
       "Page 2 of \"stack.tif\": Level 300 is too large for an 8-bit image (at most 255).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    temporary_directory directory;
    write_stack(directory.file("stack.tif"), c.pages);
    write_file(directory.file("filtered.tif"), "an earlier result");
    std::vector<std::string> arguments = {"stack.tif", "5", "0", "0", "--all-pages"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const program_run run = run_program(directory.path, arguments);
    EXPECT_EQ(run.status, c.status);
    // After whatever the library said of the page.
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_TRUE(read_file(directory.file("filtered.tif")) == "an earlier result");
    // Far below the 4 GB the pixels of 65000 x 65000 would take.
    EXPECT_LT(run.peak_kilobytes, 512 * 1024);
    EXPECT_EQ(directory_entries(directory.path),
              (std::vector<std::string>{"filtered.tif", "stack.tif"}));
  }
}

// Only TIFF holds pages: any other output format is refused before the
// input is even opened.
TEST(AllPages, AnOutputFormatOtherThanTiffIsRefused) {
  temporary_directory directory;
  for (const char* output : {"out.png", "out.pgm", "out.jpg"}) {
    SCOPED_TRACE(output);
    const program_run run =
        run_program(directory.path, {"missing.tif", "5", "0", "0", "--all-pages", "-o", output});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find(output), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cannot hold the pages of --all-pages"), std::string::npos) << run.out;
    EXPECT_TRUE(directory_entries(directory.path).empty());
  }
  write_stack(directory.file("one.tif"), {{30, 20, page_kind::grey8}});
  const program_run tiff =
      run_program(directory.path, {"one.tif", "5", "0", "0", "--all-pages", "-o", "out.tiff"});
  EXPECT_EQ(tiff.status, 0) << tiff.out;
}

}  // namespace
