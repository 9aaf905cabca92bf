// The parallel TIFF writer against FreeImage_SaveToHandle, byte for byte, on
// 8- and 16-bit grey: sizes around the strip size, contents that code well
// and badly, the resolutions the program carries, every thread count from 1
// to 8.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formats/tiff/tiff_writer.h"
#include "testing/memory_output.h"
#include "tests/test_images.h"

namespace {

enum class content { flat, random, runs, gradient, near_flat, flat_then_near_flat };

struct writer_case {
  std::string name;
  unsigned bits;  // 8: greyscale with a black-to-white palette; 16: FIT_UINT16
  unsigned width;
  unsigned height;
  content fill;
  unsigned dots_per_metre_x;
  unsigned dots_per_metre_y;
};

// 16-bit samples whose two bytes differ, so that bytes in the wrong order
// show; runs at both ends of the range, whose differences wrap; a little
// noise on a level, which builds long LZW strings. Noise fills libtiff's LZW
// table and makes it start again many times a strip; a strip of over 20000
// bytes that is flat and then a little noisy makes it start again early,
// for the coding ratio falling.
bitmap_ptr make_content16(const writer_case& c) {
  std::mt19937 random(c.width * 7919u + c.height);
  std::uniform_int_distribution<int> sample(0, 65535), run(1, 300);
  int left = 0;
  uint16_t value = 0;
  return make_grey16(c.width, c.height, [&](unsigned x, unsigned y) -> uint16_t {
    switch (c.fill) {
      case content::flat:
        return 0xa5c3;
      case content::random:
        return static_cast<uint16_t>(sample(random));
      case content::runs:
        if (left-- <= 0) {
          left = run(random);
          value = static_cast<uint16_t>(sample(random) < 32768 ? sample(random) & 3
                                                               : 65535 - (sample(random) & 3));
        }
        return value;
      case content::gradient:
        return static_cast<uint16_t>(x * 257 + y * 1031);
      case content::near_flat:
        return static_cast<uint16_t>(30000 + (sample(random) & 3));
      case content::flat_then_near_flat:
        return x < c.width / 2 ? uint16_t{0x1234}
                               : static_cast<uint16_t>(30000 + (sample(random) & 3));
    }
    return 0;
  });
}

bitmap_ptr make_content8(const writer_case& c) {
  std::mt19937 random(c.width * 7919u + c.height);
  std::uniform_int_distribution<int> byte(0, 255), run(1, 300);
  int left = 0;
  uint8_t value = 0;
  return make_grey(c.width, c.height, [&](unsigned x, unsigned y) -> uint8_t {
    switch (c.fill) {
      case content::flat:
        return 77;
      case content::random:
        return static_cast<uint8_t>(byte(random));
      case content::runs:
        if (left-- <= 0) {
          left = run(random);
          value = static_cast<uint8_t>(byte(random) < 128 ? byte(random) & 3 : 255 - (byte(random) & 3));
        }
        return value;
      case content::gradient:
        return static_cast<uint8_t>((x + 3 * y) / 5);
      case content::near_flat:
        return static_cast<uint8_t>(120 + (byte(random) & 3));
      case content::flat_then_near_flat:
        return x < c.width / 2 ? uint8_t{0x5a} : static_cast<uint8_t>(120 + (byte(random) & 3));
    }
    return 0;
  });
}

bitmap_ptr make_content(const writer_case& c) {
  bitmap_ptr bitmap = c.bits == 16 ? make_content16(c) : make_content8(c);
  FreeImage_SetDotsPerMeterX(bitmap.get(), c.dots_per_metre_x);
  FreeImage_SetDotsPerMeterY(bitmap.get(), c.dots_per_metre_y);
  return bitmap;
}

// libtiff's default strip holds 8 KiB of rows: 8192 rows at width 1, one
// row from width 8192 up.
std::vector<writer_case> writer_cases() {
  return {
      // 8-bit
      {"1x1", 8, 1, 1, content::flat, 2835, 2835},
      {"1_wide_one_strip", 8, 1, 5000, content::random, 2835, 2835},
      {"1_wide_two_strips", 8, 1, 8193, content::runs, 3937, 3937},
      {"odd_width_7", 8, 7, 5, content::random, 0, 0},
      {"odd_width_333_many_strips", 8, 333, 250, content::gradient, 11811, 5906},
      {"1000x750_strips_of_8_rows", 8, 1000, 750, content::runs, 2835, 2835},
      {"short_last_strip", 8, 1000, 13, content::random, 2835, 2835},
      {"8191_wide", 8, 8191, 9, content::random, 2835, 2835},
      {"8192_wide_one_row_strips", 8, 8192, 40, content::runs, 2835, 2835},
      {"8193_wide", 8, 8193, 3, content::gradient, 2835, 2835},
      {"tall", 8, 3, 40000, content::runs, 2835, 2835},
      {"flat_many_strips", 8, 2000, 600, content::flat, 2835, 2835},
      {"random_many_strips", 8, 1500, 700, content::random, 39370, 1},
      {"near_flat_many_strips", 8, 1200, 500, content::near_flat, 2835, 2835},
      {"24000_wide_flat_then_near_flat", 8, 24000, 3, content::flat_then_near_flat, 2835, 2835},
      // 16-bit: 2-byte samples halve the rows of a strip, 4096 rows at
      // width 1 and one row from width 4096 up
      {"grey16_1x1", 16, 1, 1, content::flat, 2835, 2835},
      {"grey16_1_wide_one_strip", 16, 1, 4096, content::random, 2835, 2835},
      {"grey16_1_wide_two_strips", 16, 1, 4097, content::runs, 3937, 3937},
      {"grey16_one_row", 16, 5000, 1, content::random, 2835, 2835},
      {"grey16_3_wide_near_flat", 16, 3, 5000, content::near_flat, 0, 0},
      {"grey16_odd_width_333_many_strips", 16, 333, 250, content::gradient, 11811, 5906},
      {"grey16_2048_wide_two_row_strips", 16, 2048, 9, content::random, 2835, 2835},
      {"grey16_4095_wide", 16, 4095, 7, content::random, 0, 0},
      {"grey16_4096_wide_one_row_strips", 16, 4096, 10, content::random, 2835, 2835},
      {"grey16_4097_wide", 16, 4097, 3, content::gradient, 2835, 2835},
      {"grey16_8193_wide", 16, 8193, 2, content::runs, 39370, 1},
      {"grey16_12000_wide_flat_then_near_flat", 16, 12000, 3, content::flat_then_near_flat, 2835,
       2835},
      {"grey16_short_last_strip", 16, 1000, 13, content::runs, 2835, 2835},
      {"grey16_tall", 16, 3, 20000, content::runs, 2835, 2835},
      {"grey16_near_flat_many_strips", 16, 1200, 500, content::near_flat, 2835, 2835},
      {"grey16_random_many_strips", 16, 1500, 700, content::random, 2835, 2835},
  };
}

// GoogleTest names the case by this, not by a dump of its bytes.
void PrintTo(const writer_case& c, std::ostream* out) { *out << c.name; }

class TiffWriter : public ::testing::TestWithParam<writer_case> {};

TEST_P(TiffWriter, WritesFreeImagesBytesOnEveryThreadCount) {
  const bitmap_ptr bitmap = make_content(GetParam());
  // A bitmap the writer does not cover stops the test here, before its output is compared.
  ASSERT_TRUE(tiff_writer_covers(bitmap.get()));
  const std::vector<uint8_t> expected = freeimage_tiff_bytes(bitmap.get());
  ASSERT_FALSE(expected.empty());
  for (int threads = 1; threads <= 8; ++threads) {
    bool saved = false;
    const std::vector<uint8_t> actual = fast_tiff_bytes(bitmap.get(), threads, saved);
    EXPECT_TRUE(saved) << threads << " threads";
    // Compared with == inside EXPECT_TRUE so that a failure prints the two sizes rather than both
    // files' contents.
    EXPECT_TRUE(actual == expected) << threads << " threads: " << actual.size() << " bytes against "
                                    << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TiffWriter, ::testing::ValuesIn(writer_cases()),
                         [](const auto& info) { return info.param.name; });

// Everything the library would write differently is left to it: the writer
// declines and writes nothing.
TEST(TiffWriter, DeclinesWhatItDoesNotReproduceAndWritesNothing) {
  const auto grey = [] { return make_grey(9, 4, [](unsigned x, unsigned y) { return uint8_t(x * y); }); };
  struct declined {
    std::string name;
    bitmap_ptr bitmap;
  };
  std::vector<declined> cases;
  {
    bitmap_ptr b = grey();
    RGBQUAD* palette = FreeImage_GetPalette(b.get());
    for (int i = 0; i < 256; ++i)
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(255 - i);
    cases.push_back({"white_to_black_palette", std::move(b)});
  }
  {
    bitmap_ptr b = grey();
    FreeImage_GetPalette(b.get())[5].rgbRed = 200;
    cases.push_back({"colour_palette", std::move(b)});
  }
  {
    bitmap_ptr b = grey();
    BYTE table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(i);
    FreeImage_SetTransparencyTable(b.get(), table, 256);
    cases.push_back({"transparent", std::move(b)});
  }
  {
    bitmap_ptr b = grey();
    BYTE profile[16] = {1, 2, 3};
    FreeImage_CreateICCProfile(b.get(), profile, sizeof profile);
    cases.push_back({"icc_profile", std::move(b)});
  }
  {
    bitmap_ptr b = grey();
    FITAG* tag = FreeImage_CreateTag();
    const char text[] = "made by a test";
    FreeImage_SetTagKey(tag, "Comment");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagLength(tag, sizeof text);
    FreeImage_SetTagCount(tag, sizeof text);
    FreeImage_SetTagValue(tag, text);
    FreeImage_SetMetadata(FIMD_COMMENTS, b.get(), "Comment", tag);
    FreeImage_DeleteTag(tag);
    cases.push_back({"metadata", std::move(b)});
  }
  {
    bitmap_ptr b = grey();
    bitmap_ptr thumbnail = make_grey(2, 2, [](unsigned, unsigned) { return uint8_t(9); });
    FreeImage_SetThumbnail(b.get(), thumbnail.get());
    cases.push_back({"thumbnail", std::move(b)});
  }
  cases.push_back({"24_bit", bitmap_ptr(FreeImage_Allocate(5, 5, 24))});
  cases.push_back({"4_bit", bitmap_ptr(FreeImage_Allocate(5, 5, 4))});
  cases.push_back({"signed_16_bit", bitmap_ptr(FreeImage_AllocateT(FIT_INT16, 5, 5, 16))});
  cases.push_back({"48_bit_rgb", bitmap_ptr(FreeImage_AllocateT(FIT_RGB16, 5, 5, 48))});
  {
    bitmap_ptr b = make_grey16(9, 4, [](unsigned x, unsigned y) { return uint16_t(x * y * 999); });
    BYTE profile[16] = {1, 2, 3};
    FreeImage_CreateICCProfile(b.get(), profile, sizeof profile);
    cases.push_back({"16_bit_grey_with_icc_profile", std::move(b)});
  }
  {
    FIMEMORY* png = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_PNG, grey().get(), png, 0);
    FreeImage_SeekMemory(png, 0, SEEK_SET);
    cases.push_back({"header_only", bitmap_ptr(FreeImage_LoadFromMemory(FIF_PNG, png, FIF_LOAD_NOPIXELS))});
    FreeImage_CloseMemory(png);
  }

  for (const declined& c : cases) {
    EXPECT_FALSE(tiff_writer_covers(c.bitmap.get())) << c.name;
    bool saved = true;
    EXPECT_TRUE(fast_tiff_bytes(c.bitmap.get(), 4, saved).empty()) << c.name;
    EXPECT_FALSE(saved) << c.name;
  }
  EXPECT_FALSE(tiff_writer_covers(nullptr));
}

}  // namespace

namespace {

// An output that takes `limit` bytes and refuses every write beyond them.
struct limited_output {
  memory_output memory;
  // Measured against the position where a write would end, not the total written, so going back to
  // rewrite earlier bytes uses up no room.
  size_t limit;
};

unsigned DLL_CALLCONV write_limited(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* out = static_cast<limited_output*>(handle);
  // Widened before multiplying so that the product cannot wrap in 32 bits. A write that would
  // cross the limit is refused whole: at position 60 with limit 100, 50 bytes would end at 110, so
  // nothing is stored and 0 items are reported.
  if (static_cast<size_t>(out->memory.position) + static_cast<size_t>(size) * count > out->limit)
    return 0;
  // The memory functions expect a memory_output as their handle, so the inner object is passed on,
  // here and in the three functions below.
  return memory_output_io().write_proc(buffer, size, count, &out->memory);
}
unsigned DLL_CALLCONV read_limited(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return memory_output_io().read_proc(buffer, size, count, &static_cast<limited_output*>(handle)->memory);
}
int DLL_CALLCONV seek_limited(fi_handle handle, long offset, int origin) {
  return memory_output_io().seek_proc(&static_cast<limited_output*>(handle)->memory, offset, origin);
}
long DLL_CALLCONV tell_limited(fi_handle handle) {
  return memory_output_io().tell_proc(&static_cast<limited_output*>(handle)->memory);
}

// A write refused anywhere, in the strips or in the directory at the end,
// makes the save fail; an output with room for the whole file takes it all.
TEST(TiffWriter, ReportsAWriteRefusedAnywhere) {
  const bitmap_ptr bitmap = make_content({"noise", 8, 3000, 900, content::random, 2835, 2835});
  const std::vector<uint8_t> expected = freeimage_tiff_bytes(bitmap.get());
  FreeImageIO io{read_limited, write_limited, seek_limited, tell_limited};
  for (const size_t limit : {size_t{0}, size_t{100}, expected.size() / 2, expected.size() - 1,
                             expected.size()}) {
    limited_output out{{}, limit};
    const bool saved = save_tiff_fast(bitmap.get(), &io, &out, 4) == tiff_save::written;
    EXPECT_EQ(saved, limit == expected.size()) << limit;
    if (saved) {
      EXPECT_TRUE(out.memory.bytes == expected);
    }
  }
}

}  // namespace
