// Our grey PNG reader against FreeImage's own load of the same bytes: every
// file it takes must give FreeImage's bitmap in every property the program
// reads, with FreeImage silent; every file it declines is listed with
// whether FreeImage objects to it (prints, fails, or sets more than pixels,
// a grey palette and a resolution), which proves each rule needed or marks
// it as caution.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/png/png_grey_reader.h"
#include "formats/png/png_unfilter.h"
#include "formats/shared/byte_source.h"
#include "testing/png/png_read_before_zlib.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

// ---- PNG bytes, built piece by piece ----

std::string be32(uint32_t value) {
  // The most significant byte goes first, as PNG's integers and zlib's Adler-32 need. The braces
  // build a string of exactly four characters, so zero bytes are kept: 132 gives 00 00 00 84.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the CRC covers type and data but not the length. A chunk
// is thus 12 bytes longer than its data. Cases below that cut or damage a file count back from its
// end with that number, IEND being exactly 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, body.data(), body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

// Eight bytes with no zero among them, so building the string from a plain literal loses nothing.
const std::string signature = "\x89PNG\r\n\x1a\n";

// Thirteen bytes of data; the two fixed zeros are the compression and filter methods. With the
// signature, IHDR's CRC starts at offset 8 + 8 + 13 = 29 and the next chunk at 33. The
// damaged-file cases use both offsets, so they break if anything is put in front of IHDR.
std::string ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 0,
                 uint8_t interlace = 0) {
  return chunk("IHDR", be32(width) + be32(height) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                       static_cast<char>(interlace)});
}

// Nine data bytes: dots per unit across, dots per unit down, and the unit, where 1 is the metre
// and 0 is unknown.
std::string phys(uint32_t x, uint32_t y, uint8_t unit) {
  return chunk("pHYs", be32(x) + be32(y) + std::string(1, static_cast<char>(unit)));
}

// Namespace-scope constants of one source file are initialised in the order they are written, so
// `signature` and this one must stay above the constants built from them.
const std::string iend = chunk("IEND", "");

struct picture {
  uint32_t width, height;
  std::vector<uint8_t> pixels;  // top row first
};

// Smooth enough for every filter to matter, with noise for the rest.
picture test_picture(uint32_t width, uint32_t height) {
  // One factor is widened to size_t before the multiplication, which would otherwise be done in 32
  // bits.
  picture made{width, height, std::vector<uint8_t>(size_t{width} * height)};
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // A linear congruential step, relying on unsigned wrap-around. The fixed seed gives the same
      // picture on every run. A wider picture draws the numbers differently, but a taller one of
      // the same width starts with the same rows, which the case of a row too many needs.
      noise = noise * 1103515245u + 12345u;
      // Bits 16 to 19 of the state are used because the lowest bits of such a generator repeat
      // after very few steps. The cast wraps the sum modulo 256, so the slopes have jumps from
      // white to black too.
      made.pixels[size_t{y} * width + x] = static_cast<uint8_t>((x * 3 + y * 5) + ((noise >> 16) & 15));
    }
  return made;
}

// The arithmetic is in int, so nothing wraps. Ties go to a, then b, then c, as PNG prescribes;
// another order would give a different picture. For a = 10, b = 20, c = 15, p is 15 and the
// distances are 5, 5 and 0, so c is taken.
uint8_t paeth_of(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each row of `rows` (top first, `row_size` bytes each) with a filter byte,
// filtered as an encoder would, the byte to the left being `pixel_size`
// bytes before.
std::string filtered_bytes(const std::vector<uint8_t>& rows, size_t row_size, size_t pixel_size,
                           const std::function<uint8_t(uint32_t)>& filter_of) {
  // The rows come out one after another with no padding, each one byte longer than `row_size`. For
  // 7 pixels of 8 bits and 5 rows that is 5 * 8 = 40 bytes.
  std::string out;
  // The test for zero avoids a division by zero; the result is then an empty string.
  const size_t height = row_size == 0 ? 0 : rows.size() / row_size;
  // Neighbours left of the row or above the picture count as 0, as in PNG. The coordinates are
  // signed so that x - left and y - 1 can go below zero and be recognised.
  const auto at = [&](int64_t x, int64_t y) -> int {
    return x < 0 || y < 0 ? 0 : rows[size_t(y) * row_size + size_t(x)];
  };
  const auto left = static_cast<int64_t>(pixel_size);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = filter_of(y);
    out += static_cast<char>(filter);
    for (uint32_t x = 0; x < row_size; ++x) {
      // The neighbours are read from the unfiltered rows, not from `out`, because a decoder
      // predicts from bytes it has already restored.
      const int a = at(int64_t{x} - left, y), b = at(x, int64_t{y} - 1),
                c = at(int64_t{x} - left, int64_t{y} - 1);
      // The average is taken of the full int sum: 255 and 255 give 255, where a sum cut to a byte
      // first would give 127. A filter number outside 1 to 4 predicts 0 and so leaves the bytes as
      // they are.
      const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth_of(a, b, c) : 0;
      // The cast keeps the difference modulo 256, which a decoder's addition undoes: 3 - 250 =
      // -247 is stored as 9, and 9 + 250 wraps back to 3.
      out += static_cast<char>(at(x, y) - predicted);
    }
  }
  return out;
}

std::string filtered_rows(const picture& image, const std::function<uint8_t(uint32_t)>& filter_of) {
  return filtered_bytes(image.pixels, image.width, 1, filter_of);
}

// The output starts at libdeflate's worst-case size and is cut to what was written. Level 0 gives
// stored blocks, with no matches between bytes, which some cases below depend on.
std::string zlib_stream(const std::string& raw, int level = 6) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
  out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// The stream with a header naming a window of 2^window_log bytes.
std::string with_window(std::string stream, unsigned window_log) {
  // The low four bits, 8, name deflate, and the high four hold the logarithm of the window less 8,
  // so 9 gives 0x18. The compressed data is left alone, so its distances may reach further back
  // than the new header admits.
  stream[0] = static_cast<char>(((window_log - 8) << 4) | 8);
  // The level and dictionary bits are kept and the five check bits cleared, since the check must
  // be worked out again for the changed first byte.
  const unsigned header = (unsigned(uint8_t(stream[0])) << 8) | (uint8_t(stream[1]) & 0xe0);
  // Makes the two bytes, read as one big-endian number, a multiple of 31, which zlib demands. For
  // window 9 and a second byte of 0x9c the header is 0x1880 = 6272, with remainder 10; adding 21
  // gives 0x1895 = 6293 = 31 * 203. A remainder of 0 adds 31, which still fits in the five cleared
  // bits.
  stream[1] = static_cast<char>((header | (31 - header % 31)) & 0xff);
  return stream;
}

// IDAT chunks of at most `piece` bytes each.
std::string idats(const std::string& stream, size_t piece = 1 << 20) {
  // `piece` must not be 0, or the loop would not advance. An empty stream gives no IDAT chunk at
  // all.
  std::string out;
  for (size_t at = 0; at < stream.size(); at += piece) out += chunk("IDAT", stream.substr(at, piece));
  return out;
}

std::string plain_png(const picture& image, const std::string& before_data = "",
                      const std::function<uint8_t(uint32_t)>& filter_of = [](uint32_t y) {
                        return static_cast<uint8_t>(y % 5);
                      }) {
  // `before_data` lands between IHDR and the first IDAT, and must already be made of whole chunks.
  // By default the rows cycle through the five filters.
  return signature + ihdr(image.width, image.height) + before_data +
         idats(zlib_stream(filtered_rows(image, filter_of))) + iend;
}

std::string freeimage_png(const picture& image) {
  // Our pictures have the top row first and FreeImage's bitmaps the bottom row first, so y is
  // turned round: in a picture of height 5, y = 0 reads row 4.
  bitmap_ptr bitmap = make_grey(image.width, image.height, [&](unsigned x, unsigned y) {
    return image.pixels[size_t(image.height - 1 - y) * image.width + x];
  });
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  // The acquired pointer refers to the memory stream's own buffer, so the bytes are copied out
  // before the stream is closed. If saving fails, the result is an empty string.
  if (FreeImage_SaveToMemory(FIF_PNG, bitmap.get(), memory, PNG_DEFAULT)) {
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    bytes.assign(reinterpret_cast<const char*>(data), size);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

// ---- FreeImage's view of the same bytes ----

std::vector<std::string> messages;
void keep_message(FREE_IMAGE_FORMAT, const char* message) { messages.push_back(message); }

bitmap_ptr freeimage_load(const std::string& bytes) {
  // The handler is a setting of the whole library and stays in place after this call. Installing
  // it on each load means that no test depends on another having run first.
  FreeImage_SetOutputMessage(keep_message);
  messages.clear();
  // FreeImage asks for a pointer to non-const bytes, hence the const_cast; loading only reads
  // them. The stream refers to the caller's bytes without copying, which is fine because it is
  // closed before this function returns.
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
  bitmap_ptr bitmap(FreeImage_LoadFromMemory(FIF_PNG, memory, 0));
  FreeImage_CloseMemory(memory);
  return bitmap;
}

// Gives null when the reader declines the file. No depths are named here, so this is the reader as
// it behaves without being asked for 16 bits; our_load16 is the one that asks.
bitmap_ptr our_load(const std::string& bytes) {
  return bitmap_ptr(png_grey_read(
      memory_byte_source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

unsigned metadata_count(FIBITMAP* bitmap) {
  unsigned count = 0;
  // The metadata models are consecutive values of the enum, starting with the comments, so a plain
  // counting loop reaches them.
  for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
    count += FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap);
  return count;
}

std::vector<uint8_t> scanlines_with_padding(FIBITMAP* bitmap) {
  std::vector<uint8_t> bytes;
  for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    // The pitch is the width in bytes rounded up to a multiple of four, so a row of 7 grey pixels
    // contributes 8 bytes. Padding left unset in our bitmap would therefore show as a difference.
    bytes.insert(bytes.end(), line, line + FreeImage_GetPitch(bitmap));
  }
  return bytes;
}

std::vector<uint8_t> bottom_up(const picture& image) {
  std::vector<uint8_t> rows;
  // The decrement inside the condition lets an unsigned counter run down to 0: for height 5 the
  // body sees 4, 3, 2, 1, 0. A condition of y >= 0 would hold for ever.
  for (uint32_t y = image.height; y-- > 0;)
    rows.insert(rows.end(), image.pixels.begin() + ptrdiff_t(y) * image.width,
                image.pixels.begin() + ptrdiff_t(y + 1) * image.width);
  return rows;
}

// What FreeImage does beyond giving the plain grey picture silently: fails,
// prints, or sets more or other; empty when it does none of these. (The
// resolution it sets is left out: the taken files test it.)
std::string freeimage_objection(const std::string& bytes, const picture& intended) {
  bitmap_ptr theirs = freeimage_load(bytes);
  // The null check comes before the accessors below, which need a bitmap. A failure without any
  // message still gives a non-empty text, as callers take an empty one for no objection.
  if (!theirs) return "fails" + (messages.empty() ? std::string() : ": " + messages.front());
  if (!messages.empty()) return "prints " + messages.front();
  FIBITMAP* b = theirs.get();
  FIICCPROFILE* icc = FreeImage_GetICCProfile(b);
  RGBQUAD background;
  if (FreeImage_GetImageType(b) != FIT_BITMAP || FreeImage_GetBPP(b) != 8) return "another kind of bitmap";
  if (FreeImage_GetColorType(b) != FIC_MINISBLACK) return "another colour type";
  if (FreeImage_IsTransparent(b) || FreeImage_GetTransparencyCount(b) != 0) return "transparency";
  if (FreeImage_GetBackgroundColor(b, &background)) return "a background colour";
  if (icc != nullptr && icc->size != 0) return "an ICC profile";
  if (metadata_count(b) != 0) return "metadata";
  // The sizes are compared first, and || stops there if they differ. The intended rows are packed
  // without padding, so `pixel_bytes` has to give the same layout for the comparison to hold.
  if (FreeImage_GetWidth(b) != intended.width || FreeImage_GetHeight(b) != intended.height ||
      pixel_bytes(b) != bottom_up(intended))
    return "other pixels";
  return "";
}

// Our bitmap is FreeImage's, property by property, and FreeImage was silent.
void expect_same_as_freeimage(FIBITMAP* ours, const std::string& bytes) {
  bitmap_ptr theirs_holder = freeimage_load(bytes);
  FIBITMAP* theirs = theirs_holder.get();
  // Everything below reads from this bitmap, so a null one must end the function here.
  ASSERT_NE(theirs, nullptr);
  // The text after << is evaluated only when the expectation fails, that is when there is a
  // message, so front() is not called on an empty vector.
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(FreeImage_GetImageType(ours), FreeImage_GetImageType(theirs));
  EXPECT_EQ(FreeImage_GetBPP(ours), FreeImage_GetBPP(theirs));
  EXPECT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(theirs));
  EXPECT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(theirs));
  EXPECT_EQ(FreeImage_GetPitch(ours), FreeImage_GetPitch(theirs));
  EXPECT_EQ(FreeImage_GetColorType(ours), FreeImage_GetColorType(theirs));
  EXPECT_EQ(FreeImage_GetColorsUsed(ours), FreeImage_GetColorsUsed(theirs));
  // A 16-bit bitmap has none.
  ASSERT_EQ(FreeImage_GetPalette(ours) == nullptr, FreeImage_GetPalette(theirs) == nullptr);
  // Both palettes are present or both absent by now, so testing ours is enough. An 8-bit bitmap
  // has 256 entries, and memcmp compares the reserved byte of each along with its colours.
  if (FreeImage_GetPalette(ours) != nullptr) {
    EXPECT_EQ(0, std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(theirs), 256 * sizeof(RGBQUAD)));
  }
  EXPECT_EQ(FreeImage_IsTransparent(ours), FreeImage_IsTransparent(theirs));
  EXPECT_EQ(FreeImage_GetTransparencyCount(ours), FreeImage_GetTransparencyCount(theirs));
  RGBQUAD background;
  EXPECT_EQ(FreeImage_HasBackgroundColor(ours), FreeImage_HasBackgroundColor(theirs));
  // Compares whether each bitmap has a background colour, not the colour itself; the one variable
  // is just a place for both calls to write to.
  EXPECT_EQ(FreeImage_GetBackgroundColor(ours, &background), FreeImage_GetBackgroundColor(theirs, &background));
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(ours), FreeImage_GetDotsPerMeterX(theirs));
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(ours), FreeImage_GetDotsPerMeterY(theirs));
  EXPECT_EQ(FreeImage_GetICCProfile(ours)->size, FreeImage_GetICCProfile(theirs)->size);
  for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
    EXPECT_EQ(FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), ours),
              FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), theirs))
        << "metadata model " << model;
  // Stronger than comparing the two with each other: neither side may have a thumbnail.
  EXPECT_EQ(FreeImage_GetThumbnail(ours), nullptr);
  EXPECT_EQ(FreeImage_GetThumbnail(theirs), nullptr);
  // Covers the padding at the end of the rows as well as the pixels, in FreeImage's own order of
  // rows.
  EXPECT_TRUE(scanlines_with_padding(ours) == scanlines_with_padding(theirs));
}

// ---- Files it takes ----

struct taken_case {
  const char* name;
  // A function rather than the bytes themselves, so a file is built when its test runs and not
  // while the program starts.
  std::function<std::string()> bytes;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing test would show the parameter as raw bytes of the struct.
void PrintTo(const taken_case& c, std::ostream* out) { *out << c.name; }

// Five rows, so the default filters use each of the five types once; seven pixels, so FreeImage's
// rows have one byte of padding.
const picture small = test_picture(7, 5);
// Unfiltered it is 400 * 601 = 240400 bytes, several times deflate's 32 KiB window, so a decoder
// has to get through far more data than the window holds.
const picture ordinary = test_picture(600, 400);

const std::vector<taken_case> taken_cases = {
    {"1x1", [] { return plain_png(test_picture(1, 1)); }},
    {"1x37", [] { return plain_png(test_picture(1, 37)); }},
    {"37x1", [] { return plain_png(test_picture(37, 1)); }},
    {"odd widths", [] { return plain_png(test_picture(13, 9)); }},
    {"600x400 every filter in turn", [] { return plain_png(ordinary); }},
    {"filter none", [] { return plain_png(ordinary, "", [](uint32_t) -> uint8_t { return 0; }); }},
    {"filter sub", [] { return plain_png(test_picture(77, 40), "", [](uint32_t) -> uint8_t { return 1; }); }},
    {"filter up", [] { return plain_png(test_picture(77, 40), "", [](uint32_t) -> uint8_t { return 2; }); }},
    {"filter average", [] { return plain_png(test_picture(77, 40), "", [](uint32_t) -> uint8_t { return 3; }); }},
    {"filter paeth", [] { return plain_png(test_picture(77, 40), "", [](uint32_t) -> uint8_t { return 4; }); }},
    {"stored blocks", [] {
       // Level 0 makes the compressor store the bytes. A stored block holds at most 65535 of them,
       // so these 240400 need several blocks.
       return signature + ihdr(600, 400) + idats(zlib_stream(filtered_rows(ordinary, [](uint32_t) { return 0; }), 0)) + iend;
     }},
    {"IDAT of one byte each", [] {
       // Even the two bytes of the zlib header and the four of the Adler-32 fall into separate
       // chunks, so a reader cannot count on finding either whole.
       return signature + ihdr(13, 9) + idats(zlib_stream(filtered_rows(test_picture(13, 9), [](uint32_t y) { return uint8_t(y % 5); })), 1) + iend;
     }},
    {"IDAT of 1000 bytes", [] {
       // The pieces have no relation to the rows of 601 bytes, so chunk borders fall at arbitrary
       // places in the compressed data.
       return signature + ihdr(600, 400) + idats(zlib_stream(filtered_rows(ordinary, [](uint32_t y) { return uint8_t(y % 5); })), 1000) + iend;
     }},
    {"widest libpng takes", [] {
       // A filter byte of 0 and then the black pixels, hence one byte more than the width.
       // Together with the declined case one pixel wider it fixes the limit from both sides.
       return signature + ihdr(largest_png_side, 1) + idats(zlib_stream(std::string(largest_png_side + 1, '\0'))) + iend;
     }},
    {"pHYs in metres", [] { return plain_png(small, phys(11811, 5906, 1)); }},
    {"pHYs of zero dots", [] { return plain_png(small, phys(0, 0, 1)); }},
    {"pHYs of largest dots", [] { return plain_png(small, phys(0x7fffffff, 1, 1)); }},
    {"pHYs of unknown unit", [] { return plain_png(small, phys(3, 2, 0)); }},
    {"small window holding all data", [] {
       const picture image = test_picture(15, 15);
       // The data is 15 rows of 16 bytes, 240 in all, and so fits in the 256 bytes of window that
       // the header names. No match can reach back further than that, and the small window does no
       // harm.
       return signature + ihdr(15, 15) + idats(with_window(zlib_stream(filtered_rows(image, [](uint32_t) { return 1; })), 8)) + iend;
     }},
    {"written by FreeImage 1x1", [] { return freeimage_png(test_picture(1, 1)); }},
    {"written by FreeImage 33x17", [] { return freeimage_png(test_picture(33, 17)); }},
    {"written by FreeImage 600x400", [] { return freeimage_png(ordinary); }},
    {"written by FreeImage 1024x768", [] { return freeimage_png(test_picture(1024, 768)); }},
};

class taken_file : public testing::TestWithParam<taken_case> {};

// Our reader goes first, and the test stops if it declines, since a file in this list must be
// taken and there would be no bitmap to compare.
TEST_P(taken_file, gives_what_freeimage_gives) {
  const std::string bytes = GetParam().bytes();
  bitmap_ptr ours = our_load(bytes);
  ASSERT_NE(ours, nullptr) << "declined";
  expect_same_as_freeimage(ours.get(), bytes);
}

INSTANTIATE_TEST_SUITE_P(png_grey_reader, taken_file, testing::ValuesIn(taken_cases),
                         [](const testing::TestParamInfo<taken_case>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "pHYs in metres" becomes pHYs_in_metres. Two cases whose
                           // names differ just in punctuation would collide, and names must be
                           // unique within a suite.
                           for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// ---- Files it declines ----

struct declined_case {
  const char* name;
  std::function<std::string()> bytes;
  bool freeimage_objects;  // false: declined only for caution
  // What FreeImage should show if it takes the file silently. A case with a different picture that
  // FreeImage is expected to accept has to name it here, or freeimage_objection would report other
  // pixels. The pointer must refer to an object that outlives the tests, as the constants here do.
  const picture* intended = &small;
};
void PrintTo(const declined_case& c, std::ostream* out) { *out << c.name; }

std::string with_byte_flipped(std::string bytes, size_t at) {
  // Exclusive or with a non-zero value always changes the byte, so the damage cannot leave the
  // file as it was. `at` must lie inside the string.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  return bytes;
}

std::string small_stream() {
  return zlib_stream(filtered_rows(small, [](uint32_t y) { return uint8_t(y % 5); }));
}

std::string small_png_with_stream(const std::string& stream) {
  return signature + ihdr(small.width, small.height) + idats(stream) + iend;
}

// `after` is put between the last IDAT and IEND, the place for chunks that come late.
std::string small_png_after_data(const std::string& after) {
  return signature + ihdr(small.width, small.height) + idats(small_stream()) + after + iend;
}

// Deflate bits, least significant first; Huffman codes most significant
// bit first.
struct bit_writer {
  std::string bytes;
  // `pending` collects the bits of the byte being filled, and `count` says how many it has.
  // Between calls `count` is 0 to 7, as a full byte is moved to `bytes` at once.
  unsigned pending = 0, count = 0;
  // Each bit goes above those already there: putting 1 in one bit and then 1 in two bits leaves
  // binary 011, which is 3, with `count` at 3.
  void put(unsigned value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
      pending |= ((value >> i) & 1u) << count;
      if (++count == 8) bytes += static_cast<char>(pending), pending = count = 0;
    }
  }
  // Sends the bits one at a time from the top, because put() by itself would write the lowest
  // first and so reverse the code.
  void put_code(unsigned code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) put((code >> i) & 1u, 1);
  }
  // Fills the rest of a begun byte with zero bits. On a byte boundary it adds nothing, so calling
  // it twice does no harm.
  void flush() {
    if (count > 0) bytes += static_cast<char>(pending), pending = count = 0;
  }
};

// A zlib stream that libdeflate inflates and zlib refuses: a stored block
// of `prefix` bytes (a filter byte of 0 first), then a fixed-code block with
// one match of length symbol `length_symbol` (extra bits 0) at distance
// symbol `distance_symbol`, where either may be one the format reserves.
std::string stream_only_libdeflate_takes(unsigned prefix, unsigned length_symbol,
                                         unsigned distance_symbol) {
  // The content repeats 0, 1, 2, 3, so byte 0, which is the row's filter byte, is 0 and the bytes
  // after it are the pixels unchanged.
  std::string data(prefix, '\0');
  for (unsigned i = 0; i < prefix; ++i) data[i] = static_cast<char>(i % 4);
  bit_writer bits;
  // The header of a stored block is three bits, after which its length starts on a byte boundary.
  // The flush supplies the padding and leaves the writer with no bits pending, so bytes can be
  // appended directly.
  bits.put(0, 3);  // not final, stored
  bits.flush();
  // The length and its complement, low byte first. 33000 is 0x80e8, giving e8 80 17 7f. `prefix`
  // has to fit in 16 bits.
  bits.bytes += std::string{static_cast<char>(prefix & 0xff), static_cast<char>(prefix >> 8),
                            static_cast<char>(~prefix & 0xff), static_cast<char>((~prefix >> 8) & 0xff)};
  bits.bytes += data;
  bits.put(1, 1);  // final
  bits.put(1, 2);  // fixed codes
  // Deflate's fixed code has four ranges, of 8, 9, 7 and 8 bits. Length symbol 257 is thus code 1
  // in 7 bits, 286 is 0xc6 in 8 bits, and the end of block, 256, is seven zero bits.
  const auto symbol = [&](unsigned value) {
    if (value < 144) bits.put_code(0x30 + value, 8);
    else if (value < 256) bits.put_code(0x190 + value - 144, 9);
    else if (value < 280) bits.put_code(value - 256, 7);
    else bits.put_code(0xc0 + value - 280, 8);
  };
  symbol(length_symbol);
  bits.put_code(distance_symbol, 5);
  // From distance symbol 4 on, every two symbols share one more extra bit. Symbol 30 follows the
  // same formula to (30 - 2) / 2 = 14 bits; leaving them out would make the decoder read the
  // end-of-block code as part of the distance.
  if (distance_symbol >= 4) bits.put(0, (distance_symbol - 2) / 2);
  symbol(256);
  bits.flush();
  // What libdeflate makes of it, for the Adler-32.
  std::vector<uint8_t> inflated(prefix + 1024);
  // The number of bytes produced is asked for because the buffer is larger than the data. Without
  // somewhere to put it, libdeflate would report anything short of a full buffer as an error.
  size_t produced = 0;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  // The bytes so far are bare deflate data, so the call is the one without a zlib header. That
  // header and the checksum are added only at the end.
  const bool taken = libdeflate_deflate_decompress(decompressor, bits.bytes.data(), bits.bytes.size(),
                                                   inflated.data(), inflated.size(), &produced) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(decompressor);
  // If libdeflate stops accepting these symbols, the fixture no longer shows a difference between
  // the two libraries. The exception then makes the test fail here instead of letting it pass for
  // another reason.
  if (!taken) throw std::runtime_error("libdeflate refused the fixture");
  // 0x7801 is 31 * 991, a valid header naming the full 32 KiB window. The Adler-32 is that of
  // libdeflate's output, so the checksum gives no reason to refuse the stream and the reserved
  // symbol is left as the cause.
  return std::string("\x78\x01", 2) + bits.bytes +
         be32(static_cast<uint32_t>(libdeflate_adler32(1, inflated.data(), produced)));
}

// A grey display profile of a header and no tags. FreeImage keeps no
// profile of a grey PNG here, not even Ghostscript's sGray written by
// Pillow; the chunk is declined for caution.
const std::string icc_profile_chunk = [] {
  // An ICC header of 128 bytes and a tag count of 0 in the last four. Each replacement below is as
  // long as what it replaces, so the offsets after it stay right.
  std::string profile(132, '\0');
  profile.replace(0, 4, be32(132));
  profile.replace(8, 4, be32(0x02100000));
  profile.replace(12, 4, "mntr");
  profile.replace(16, 4, "GRAY");
  profile.replace(20, 4, "XYZ ");
  profile.replace(36, 4, "acsp");
  // The three numbers are in 16.16 fixed point: 0xf6d6 / 65536 is about 0.9642, 0x10000 is 1, and
  // 0xd32d / 65536 is about 0.8249.
  profile.replace(68, 12, be32(0xf6d6) + be32(0x10000) + be32(0xd32d));  // D50
  // The profile's name, the zero that ends it, a zero for the compression method, and then the
  // compressed profile. The zeros are added as characters because a literal would end at them.
  return chunk("iCCP", std::string("grey") + '\0' + '\0' + zlib_stream(profile));
}();

const picture narrow_band = test_picture(600, 40);
const picture row_of_a{512, 1, std::vector<uint8_t>(512, 'a')};
// Must have the same value as the pixel in the interlaced file below, which is compared with it.
const picture one_pixel{1, 1, {0x2a}};

// The flag in each case is tested, not just noted: a case fails if FreeImage objects where it says
// false, or stays silent where it says true. Data containing zero bytes is built with an explicit
// length or by adding '\0', since a plain literal would be cut at the first zero.
const std::vector<declined_case> declined_cases = {
    {"text", [] { return plain_png(small, chunk("tEXt", std::string("Comment") + '\0' + "hello")); }, true},
    {"compressed text", [] { return plain_png(small, chunk("zTXt", std::string("Comment") + '\0' + '\0' + zlib_stream("hello"))); }, true},
    {"gamma", [] { return plain_png(small, chunk("gAMA", be32(100000))); }, true},
    {"sRGB", [] { return plain_png(small, chunk("sRGB", std::string(1, '\0'))); }, false},
    {"transparency", [] { return plain_png(small, chunk("tRNS", std::string("\0\x03", 2))); }, true},
    {"background", [] { return plain_png(small, chunk("bKGD", std::string("\0\x40", 2))); }, true},
    {"ICC profile", [] { return plain_png(small, icc_profile_chunk); }, false},
    {"time", [] { return plain_png(small, chunk("tIME", std::string("\x07\xea\x0c\x19\x0a\x00\x00", 7))); }, true},
    {"significant bits", [] { return plain_png(small, chunk("sBIT", std::string(1, '\x08'))); }, false},
    {"private chunk", [] { return plain_png(small, chunk("prVt", "anything")); }, false},
    {"text after the image data", [] { return small_png_after_data(chunk("tEXt", std::string("Comment") + '\0' + "late")); }, true},
    {"interlaced", [] {
       // One pixel: its one pass is the plain row.
       return signature + ihdr(1, 1, 8, 0, 1) + idats(zlib_stream(std::string("\0\x2a", 2))) + iend;
     }, false, &one_pixel},
    {"wider than libpng takes", [] {
       return signature + ihdr(largest_png_side + 1, 1) + idats(zlib_stream(std::string(largest_png_side + 2, '\0'))) + iend;
     }, true},
    {"16-bit", [] {
       // Six bytes per row are three samples of two bytes, so the file is a sound 16-bit PNG, and
       // its depth is the reason for declining it.
       return signature + ihdr(3, 5, 16) + idats(zlib_stream(filtered_rows(test_picture(6, 5), [](uint32_t) { return 0; }))) + iend;
     }, true},
    {"grey and alpha", [] {
       // Here the six bytes of a row are three pairs of grey and alpha.
       return signature + ihdr(3, 5, 8, 4) + idats(zlib_stream(filtered_rows(test_picture(6, 5), [](uint32_t) { return 0; }))) + iend;
     }, true},
    {"bad CRC in IHDR", [] { return with_byte_flipped(plain_png(small), 8 + 8 + 13); }, true},
    {"bad CRC in IDAT", [] {
       const std::string png = plain_png(small);
       // Stepping back 12 bytes passes IEND, and one more lands on the last byte of the IDAT
       // chunk's CRC. The compressed data stays intact.
       return with_byte_flipped(png, png.size() - 12 - 1);
     }, true},
    {"bad CRC in IEND", [] { const std::string png = plain_png(small); return with_byte_flipped(png, png.size() - 1); }, true},
    {"bad CRC in pHYs", [] { return with_byte_flipped(plain_png(small, phys(1, 1, 1)), 33 + 8 + 9); }, false},
    {"wrong Adler-32", [] {
       std::string stream = small_stream();
       // The last byte of the stream is the low byte of the Adler-32. The chunk's CRC is worked
       // out afterwards over the changed stream, so it is right and the checksum inside is the one
       // thing wrong.
       stream.back() = static_cast<char>(stream.back() ^ 1);
       return small_png_with_stream(stream);
     }, true},
    {"image data cut short", [] {
       const std::string stream = small_stream();
       return small_png_with_stream(stream.substr(0, stream.size() / 2));
     }, true},
    {"a row too few", [] {
       const std::string rows = filtered_rows(small, [](uint32_t) { return 0; });
       // Removes the last row with its filter byte, 8 of 40 bytes. The remaining 32 are compressed
       // as a complete stream, so the shortage shows only against the height in IHDR.
       return small_png_with_stream(zlib_stream(rows.substr(0, rows.size() - small.width - 1)));
     }, true},
    {"a row too many", [] {
       // The noise runs row by row, so the first five of these six rows equal those of `small`.
       // That is why FreeImage, which ignores the surplus, still gives the intended picture.
       const std::string rows = filtered_rows(test_picture(small.width, small.height + 1), [](uint32_t) { return 0; });
       return small_png_with_stream(zlib_stream(rows));
     }, false},
    {"bytes after the zlib stream", [] { return small_png_with_stream(small_stream() + "\x03\x00"); }, false},
    {"second IDAT after the zlib stream", [] {
       return signature + ihdr(small.width, small.height) + idats(small_stream()) + chunk("IDAT", "\x03\x00") + iend;
     }, false},
    {"filter type 5", [] {
       std::string rows = filtered_rows(small, [](uint32_t) { return 0; });
       // Rows take 8 bytes with the filter byte, so offset 16 is the filter byte of the third row.
       // PNG defines filters 0 to 4.
       rows[(small.width + 1) * 2] = 5;
       return small_png_with_stream(zlib_stream(rows));
     }, true},
    {"window too small for the data", [] {
       // The compressor worked with its usual window on 40 * 601 = 24040 bytes, and the header
       // then claims 512. Matches from further back than that are what zlib objects to.
       return signature + ihdr(600, 40) + idats(with_window(zlib_stream(filtered_rows(narrow_band, [](uint32_t) { return 2; })), 9)) + iend;
     }, true, &narrow_band},
    {"small window with the data just past it", [] {
       // 512 bytes of window, 513 of data, no distance beyond the window.
       const std::string rows = std::string(1, '\0') + std::string(512, 'a');
       return signature + ihdr(512, 1) + idats(with_window(zlib_stream(rows, 0), 9)) + iend;
     }, false, &row_of_a},
    {"distance code 30, which only libdeflate takes", [] {
       // 33000 stored bytes and a match of 3: one row of 33002 pixels.
       return signature + ihdr(33002, 1) + idats(stream_only_libdeflate_takes(33000, 257, 30)) + iend;
     }, true},
    {"length code 286, which only libdeflate takes", [] {
       // 100 stored bytes and a match of 258 at distance 1: 357 pixels.
       return signature + ihdr(357, 1) + idats(stream_only_libdeflate_takes(100, 286, 0)) + iend;
     }, true},
    {"file cut in the image data", [] { const std::string png = plain_png(small); return png.substr(0, png.size() - 20); }, true},
    {"file cut before IEND", [] { const std::string png = plain_png(small); return png.substr(0, png.size() - 12); }, true},
    {"pHYs after the image data", [] { return small_png_after_data(phys(1, 1, 1)); }, false},
    {"two pHYs", [] { return plain_png(small, phys(1, 1, 1) + phys(2, 2, 1)); }, false},
    {"pHYs too long", [] { return plain_png(small, chunk("pHYs", be32(1) + be32(1) + std::string("\x01\x00", 2))); }, false},
    {"pHYs of unit 2", [] { return plain_png(small, phys(5, 5, 2)); }, false},
    {"pHYs of 2^31 dots", [] { return plain_png(small, phys(0x80000000u, 1, 1)); }, false},
    {"empty IDAT between", [] {
       const std::string stream = small_stream();
       // The chunks joined are the unbroken stream: four bytes, none, and the rest. The empty one
       // adds nothing to the data, and FreeImage reads the picture as usual.
       return signature + ihdr(small.width, small.height) + chunk("IDAT", stream.substr(0, 4)) + chunk("IDAT", "") +
              chunk("IDAT", stream.substr(4)) + iend;
     }, false},
    {"bytes after IEND", [] { return plain_png(small) + "trailing"; }, false},
    {"no IEND", [] {
       return signature + ihdr(small.width, small.height) + idats(small_stream());
     }, true},
};

class declined_file : public testing::TestWithParam<declined_case> {};

TEST_P(declined_file, is_left_to_freeimage) {
  const std::string bytes = GetParam().bytes();
  // Null is the reader's whole answer for a declined file; whatever FreeImage makes of the same
  // bytes is judged separately below.
  EXPECT_EQ(our_load(bytes), nullptr);
  const std::string objection = freeimage_objection(bytes, *GetParam().intended);
  EXPECT_EQ(!objection.empty(), GetParam().freeimage_objects) << objection;
  // Printed for passing cases too, so a run shows what FreeImage said about each file, and not
  // merely that it objected.
  std::printf("%s: %s\n", GetParam().name, objection.empty() ? "(FreeImage silent, plain)" : objection.c_str());
}

INSTANTIATE_TEST_SUITE_P(png_grey_reader, declined_file, testing::ValuesIn(declined_cases),
                         [](const testing::TestParamInfo<declined_case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// ---- Rows handed over as they are unfiltered ----

TEST(png_grey_reader, hands_every_band_over_in_order_once_its_rows_are_final) {
  // 200 rows are three bands of 64 and a rest of 8, so both full bands and a short last one occur.
  const picture image = test_picture(91, 200);
  const std::string bytes = plain_png(image);
  struct seen {
    const picture* image;
    uint32_t next_row = 0;
    std::vector<uint32_t> counts;
    bool rows_final = true;
  } state{&image, 0, {}, true};
  // The lambda captures nothing and reaches its state through the context pointer. Rows are
  // counted from the top of the picture.
  const png_rows_consumer consumer{&state, [](void* context, FIBITMAP* bitmap, uint32_t first, uint32_t count) {
    seen& s = *static_cast<seen*>(context);
    // A gap, a repeat or a wrong order also clears `rows_final`, so that flag stands for the order
    // of the bands as well as for their content.
    if (first != s.next_row) s.rows_final = false;
    for (uint32_t y = first; y < first + count; ++y) {
      const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(s.image->height - 1 - y));
      // The comparison is made during the call, when the band is announced. Checking after the
      // read had finished would miss rows that were handed over too early and completed later.
      if (std::memcmp(line, s.image->pixels.data() + size_t{y} * s.image->width, s.image->width) != 0)
        s.rows_final = false;
    }
    s.next_row = first + count;
    s.counts.push_back(count);
  }};
  // `bytes`, `state` and `image` live until after this call returns, and the consumer refers to
  // them while it runs.
  bitmap_ptr ours(png_grey_read(memory_byte_source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), consumer));
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(state.rows_final);
  EXPECT_EQ(state.counts, (std::vector<uint32_t>{64, 64, 64, 8}));
}

TEST(png_grey_reader, gives_the_bitmap_before_zlib_and_then_its_verdict) {
  // Takes the bands and does nothing with them, as this test looks at the bitmap and the verdict
  // alone.
  const png_rows_consumer ignore{nullptr, [](void*, FIBITMAP*, uint32_t, uint32_t) {}};
  const auto read = [&](const std::string& bytes) {
    return png_grey_read_before_zlib(
        memory_byte_source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ignore);
  };
  png_grey_pending good = read(plain_png(ordinary));
  ASSERT_NE(good.bitmap, nullptr);
  // The bitmap comes as a bare pointer that the caller must free, so it gets an owner as soon as
  // it is known not to be null.
  bitmap_ptr good_bitmap(good.bitmap);
  EXPECT_TRUE(good.zlib_agrees.get());

  // The reader hands out a bitmap here although zlib refuses the stream, so having a bitmap does
  // not mean the file is accepted. A caller has to get the verdict before relying on the pixels,
  // and drop them if it is false.
  png_grey_pending only_libdeflate =
      read(signature + ihdr(357, 1) + idats(stream_only_libdeflate_takes(100, 286, 0)) + iend);
  ASSERT_NE(only_libdeflate.bitmap, nullptr);
  bitmap_ptr only_libdeflate_bitmap(only_libdeflate.bitmap);
  EXPECT_FALSE(only_libdeflate.zlib_agrees.get());

  // A file declined for its chunks gives no bitmap and no verdict to wait for. valid() tells this
  // apart from a verdict of false, so get() must not be called without checking one or the other.
  png_grey_pending declined = read(plain_png(small, chunk("gAMA", be32(100000))));
  EXPECT_EQ(declined.bitmap, nullptr);
  EXPECT_FALSE(declined.zlib_agrees.valid());
}

// ---- The fast row filters against the plain ones ----

TEST(png_unfilter, fast_rows_and_pairs_equal_the_plain_rows_for_every_filter_and_width) {
  uint32_t noise = 7;
  // Takes bits 23 to 30 of the state, which vary better than the low ones. The seed is fixed, so a
  // failure comes back with the same bytes.
  const auto next = [&] { return static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 23); };
  // The widths lie just below, at and just above 16 and 32, where code working on blocks of bytes
  // passes to its remainder, with very short rows and a longer one besides.
  for (size_t width : {1, 2, 15, 16, 17, 31, 32, 33, 100}) {
    std::vector<uint8_t> filtered(width), above(width), fast(width), plain(width);
    for (int round = 0; round < 20; ++round) {
      // The row above is random too, so Up, Average and Paeth are tested with real neighbours
      // instead of the zeros of a first row.
      for (size_t i = 0; i < width; ++i) filtered[i] = next(), above[i] = next();
      for (uint8_t filter = 0; filter <= largest_png_filter; ++filter) {
        unfilter_png_row(filter, filtered.data(), above.data(), fast.data(), width);
        unfilter_png_row_plainly(filter, filtered.data(), above.data(), plain.data(), width);
        ASSERT_EQ(fast, plain) << "filter " << int{filter} << " width " << width;
      }
      std::vector<uint8_t> second(width), pair0(width), pair1(width), plain1(width);
      for (size_t i = 0; i < width; ++i) second[i] = next();
      for (uint8_t filter0 = 0; filter0 <= largest_png_filter; ++filter0)
        for (uint8_t filter1 = 0; filter1 <= largest_png_filter; ++filter1) {
          // The pair function is given the row above the first row only; what it needs for the
          // second row it has to take from its own result for the first.
          unfilter_png_row_pair(filter0, filtered.data(), filter1, second.data(), above.data(), pair0.data(),
                                pair1.data(), width);
          unfilter_png_row_plainly(filter0, filtered.data(), above.data(), plain.data(), width);
          // The row above the second is the restored first row, so `plain` from the line before is
          // passed here. Exchanging these two calls would compare with the wrong row.
          unfilter_png_row_plainly(filter1, second.data(), plain.data(), plain1.data(), width);
          ASSERT_EQ(pair0, plain) << "filters " << int{filter0} << int{filter1} << " width " << width;
          ASSERT_EQ(pair1, plain1) << "filters " << int{filter0} << int{filter1} << " width " << width;
        }
    }
  }
}

// ---- 16-bit grey, read only where asked for ----

struct picture16 {
  uint32_t width, height;
  std::vector<uint16_t> samples;  // top row first
};

// Smooth high bytes over the whole range, noisy low ones, and the extremes.
picture16 test_picture16(uint32_t width, uint32_t height) {
  picture16 made{width, height, std::vector<uint16_t>(size_t{width} * height)};
  uint32_t noise = 999;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // 771 is 0x0303 and 1283 is 0x0503, so the high byte climbs by about 3 per pixel and 5 per
      // row, the slopes of the 8-bit picture. The noise is up to 1023 and so also touches the two
      // lowest bits of the high byte. The cast wraps modulo 65536.
      made.samples[size_t{y} * width + x] = static_cast<uint16_t>(x * 771 + y * 1283 + ((noise >> 16) & 1023));
    }
  // (Not in a single sample: ImageMagick writes 0 or 65535 alone at 8 bits.)
  if (made.samples.size() > 1) made.samples.front() = 65535, made.samples.back() = 0;
  return made;
}

std::vector<uint8_t> big_endian_rows(const picture16& image) {
  std::vector<uint8_t> bytes;
  // PNG stores the high byte first: 0x2a2b becomes 2a 2b whatever the machine's own order.
  for (const uint16_t sample : image.samples) bytes.push_back(uint8_t(sample >> 8)), bytes.push_back(uint8_t(sample));
  return bytes;
}

std::string filtered_rows16(const picture16& image, const std::function<uint8_t(uint32_t)>& filter_of) {
  // A pixel size of 2 makes the filters predict a high byte from the high byte before it and a low
  // byte from the low one. With 1 the two would be mixed, and the file would decode to another
  // picture.
  return filtered_bytes(big_endian_rows(image), size_t{image.width} * 2, 2, filter_of);
}

uint8_t every_filter_in_turn(uint32_t y) { return static_cast<uint8_t>(y % 5); }

std::string plain_png16(const picture16& image, const std::string& before_data = "",
                        const std::function<uint8_t(uint32_t)>& filter_of = every_filter_in_turn,
                        const std::string& after_data = "") {
  // `before_data` goes ahead of the image data and `after_data` between it and IEND; both must be
  // whole chunks. Unlike plain_png, this one function serves the cases with late chunks too.
  return signature + ihdr(image.width, image.height, 16) + before_data +
         idats(zlib_stream(filtered_rows16(image, filter_of))) + after_data + iend;
}

std::string freeimage_png16(const picture16& image, int flags = PNG_DEFAULT) {
  // The samples are passed as numbers in the machine's order, with y turned round as in
  // freeimage_png; FreeImage does the swapping of bytes when it writes the file.
  bitmap_ptr bitmap = make_grey16(image.width, image.height, [&](unsigned x, unsigned y) {
    return image.samples[size_t(image.height - 1 - y) * image.width + x];
  });
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  if (FreeImage_SaveToMemory(FIF_PNG, bitmap.get(), memory, flags)) {
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    bytes.assign(reinterpret_cast<const char*>(data), size);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

bitmap_ptr our_load16(const std::string& bytes) {
  // The depth is asked for explicitly. The tests of taken files also check that our_load declines
  // the same bytes, so the default has to stay at 8 bits.
  return bitmap_ptr(png_grey_read(memory_byte_source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                  png_depths::eight_or_sixteen_bit));
}

// The samples in the machine's order, bottom row first, as FreeImage keeps
// a FIT_UINT16 bitmap's.
std::vector<uint8_t> bottom_up16(const picture16& image) {
  std::vector<uint8_t> rows;
  for (uint32_t y = image.height; y-- > 0;) {
    // Looking at the samples as bytes keeps the machine's order: on a little-endian one, 0x2a2b is
    // compared as 2b 2a, the reverse of the order in the file.
    const auto* row = reinterpret_cast<const uint8_t*>(image.samples.data() + size_t{y} * image.width);
    rows.insert(rows.end(), row, row + size_t{image.width} * 2);
  }
  return rows;
}

// As freeimage_objection, for a 16-bit grey picture.
std::string freeimage_objection16(const std::string& bytes, const picture16& intended) {
  bitmap_ptr theirs = freeimage_load(bytes);
  if (!theirs) return "fails" + (messages.empty() ? std::string() : ": " + messages.front());
  if (!messages.empty()) return "prints " + messages.front();
  FIBITMAP* b = theirs.get();
  FIICCPROFILE* icc = FreeImage_GetICCProfile(b);
  RGBQUAD background;
  // The type is what tells a grey 16-bit bitmap from other kinds, and no colour type is tested
  // here, unlike in the 8-bit function.
  if (FreeImage_GetImageType(b) != FIT_UINT16 || FreeImage_GetBPP(b) != 16) return "another kind of bitmap";
  if (FreeImage_IsTransparent(b) || FreeImage_GetTransparencyCount(b) != 0) return "transparency";
  if (FreeImage_GetBackgroundColor(b, &background)) return "a background colour";
  if (icc != nullptr && icc->size != 0) return "an ICC profile";
  if (metadata_count(b) != 0) return "metadata";
  if (FreeImage_GetWidth(b) != intended.width || FreeImage_GetHeight(b) != intended.height ||
      pixel_bytes(b) != bottom_up16(intended))
    return "other pixels";
  return "";
}

// A row is 14 bytes and its filter byte, so the image data is 5 * 15 = 75 bytes. The cases below
// that cut or alter rows count with these sizes.
const picture16 small16 = test_picture16(7, 5);
const picture16 ordinary16 = test_picture16(600, 400);

uint8_t filter_none(uint32_t) { return 0; }

const std::vector<taken_case> taken16_cases = {
    {"1x1", [] { return plain_png16(test_picture16(1, 1)); }},
    {"1x37", [] { return plain_png16(test_picture16(1, 37)); }},
    {"37x1", [] { return plain_png16(test_picture16(37, 1)); }},
    {"2x3", [] { return plain_png16(test_picture16(2, 3)); }},
    {"odd widths", [] { return plain_png16(test_picture16(13, 9)); }},
    {"width 9, a vector and a pixel", [] { return plain_png16(test_picture16(9, 11)); }},
    {"600x400 every filter in turn", [] { return plain_png16(ordinary16); }},
    {"filter none", [] { return plain_png16(test_picture16(77, 40), "", filter_none); }},
    {"filter sub", [] { return plain_png16(test_picture16(77, 40), "", [](uint32_t) -> uint8_t { return 1; }); }},
    {"filter up", [] { return plain_png16(test_picture16(77, 40), "", [](uint32_t) -> uint8_t { return 2; }); }},
    {"filter average", [] { return plain_png16(test_picture16(77, 40), "", [](uint32_t) -> uint8_t { return 3; }); }},
    {"filter paeth", [] { return plain_png16(test_picture16(77, 40), "", [](uint32_t) -> uint8_t { return 4; }); }},
    {"stored blocks", [] {
       return signature + ihdr(600, 400, 16) + idats(zlib_stream(filtered_rows16(ordinary16, filter_none), 0)) + iend;
     }},
    {"IDAT of one byte each", [] {
       // Chunks of one byte also separate the two bytes of a sample wherever the data is stored
       // literally.
       return signature + ihdr(13, 9, 16) + idats(zlib_stream(filtered_rows16(test_picture16(13, 9), every_filter_in_turn)), 1) + iend;
     }},
    {"IDAT of 1001 bytes, rows split between them", [] {
       return signature + ihdr(600, 400, 16) + idats(zlib_stream(filtered_rows16(ordinary16, every_filter_in_turn)), 1001) + iend;
     }},
    {"widest libpng takes", [] {
       // Two bytes for each pixel and one filter byte for the single row.
       return signature + ihdr(largest_png_side, 1, 16) + idats(zlib_stream(std::string(2 * largest_png_side + 1, '\0'))) + iend;
     }},
    {"pHYs in metres", [] { return plain_png16(small16, phys(11811, 5906, 1)); }},
    {"pHYs of largest dots", [] { return plain_png16(small16, phys(0x7fffffff, 1, 1)); }},
    {"pHYs of unknown unit", [] { return plain_png16(small16, phys(3, 2, 0)); }},
    {"small window holding all data", [] {
       // 15 rows of 15 bytes are 225, which fits in the window of 256 that the header names; at
       // this depth seven pixels already fill a row of 14 bytes.
       return signature + ihdr(7, 15, 16) + idats(with_window(zlib_stream(filtered_rows16(test_picture16(7, 15), every_filter_in_turn)), 8)) + iend;
     }},
    {"written by FreeImage 1x1", [] { return freeimage_png16(test_picture16(1, 1)); }},
    {"written by FreeImage 33x17", [] { return freeimage_png16(test_picture16(33, 17)); }},
    {"written by FreeImage 600x400", [] { return freeimage_png16(ordinary16); }},
    {"written by FreeImage, best speed", [] { return freeimage_png16(test_picture16(301, 99), PNG_Z_BEST_SPEED); }},
    {"written by FreeImage, no compression", [] { return freeimage_png16(test_picture16(301, 99), PNG_Z_NO_COMPRESSION); }},
};

class taken16_file : public testing::TestWithParam<taken_case> {};

TEST_P(taken16_file, gives_what_freeimage_gives) {
  const std::string bytes = GetParam().bytes();
  bitmap_ptr ours = our_load16(bytes);
  ASSERT_NE(ours, nullptr) << "declined";
  // The comparison below would also show a different type, but this states outright that the
  // samples are kept at 16 bits and not reduced to 8.
  EXPECT_EQ(FreeImage_GetImageType(ours.get()), FIT_UINT16);
  expect_same_as_freeimage(ours.get(), bytes);
  // Without the ask the file is FreeImage's.
  EXPECT_EQ(our_load(bytes), nullptr);
}

// Turns everything except letters and digits into underscores, as GoogleTest requires, so the
// names in one list must still differ after that.
std::string case_name(const char* name) {
  std::string made;
  for (const char c : std::string(name)) made += std::isalnum(c) ? c : '_';
  return made;
}

INSTANTIATE_TEST_SUITE_P(png_grey_reader, taken16_file, testing::ValuesIn(taken16_cases),
                         [](const testing::TestParamInfo<taken_case>& info) { return case_name(info.param.name); });

struct declined16_case {
  const char* name;
  std::function<std::string()> bytes;
  bool freeimage_objects;  // false: declined only for caution
  const picture16* intended = &small16;
};
void PrintTo(const declined16_case& c, std::ostream* out) { *out << c.name; }

std::string small16_stream() { return zlib_stream(filtered_rows16(small16, every_filter_in_turn)); }

std::string small_png16_with_stream(const std::string& stream) {
  return signature + ihdr(small16.width, small16.height, 16) + idats(stream) + iend;
}

// The same two bytes as in the interlaced file below, here as one number with the high byte first.
const picture16 one_sample{1, 1, {0x2a2b}};

// The flags are not a copy of those for 8 bits: a background colour draws an objection there and
// none here, and gamma depends on its value, 100000 drawing one and 45455 none. Each has to be
// found out for this depth.
const std::vector<declined16_case> declined16_cases = {
    {"gamma", [] { return plain_png16(small16, chunk("gAMA", be32(100000))); }, true},
    {"gamma of 1/2.2", [] { return plain_png16(small16, chunk("gAMA", be32(45455))); }, false},
    {"transparency", [] { return plain_png16(small16, chunk("tRNS", std::string("\x12\x34", 2))); }, true},
    {"background", [] { return plain_png16(small16, chunk("bKGD", std::string("\x40\x00", 2))); }, false},
    {"significant bits", [] { return plain_png16(small16, chunk("sBIT", std::string(1, '\x0c'))); }, false},
    {"sRGB", [] { return plain_png16(small16, chunk("sRGB", std::string(1, '\0'))); }, false},
    {"text", [] { return plain_png16(small16, chunk("tEXt", std::string("Comment") + '\0' + "hello")); }, true},
    {"time", [] { return plain_png16(small16, chunk("tIME", std::string("\x07\xea\x0c\x19\x0a\x00\x00", 7))); }, true},
    {"text after the image data", [] {
       return plain_png16(small16, "", every_filter_in_turn, chunk("tEXt", std::string("Comment") + '\0' + "late"));
     }, true},
    {"interlaced", [] {
       // One filter byte and one sample. With a single pixel the interlaced data looks just like
       // the plain row, so FreeImage's result can be compared with `one_sample`.
       return signature + ihdr(1, 1, 16, 0, 1) + idats(zlib_stream(std::string("\0\x2a\x2b", 3))) + iend;
     }, false, &one_sample},
    {"interlaced, written by FreeImage", [] { return freeimage_png16(small16, PNG_INTERLACED); }, false},
    {"grey and alpha", [] {
       // Six samples per row serve as three pixels of grey and alpha. A pixel is then four bytes
       // and a row twelve, and those sizes are passed to the filter function.
       return signature + ihdr(3, 5, 16, 4) + idats(zlib_stream(filtered_bytes(big_endian_rows(test_picture16(6, 5)), 12, 4, filter_none))) + iend;
     }, true},
    {"wider than libpng takes", [] {
       // One filter byte and 2 * (largest_png_side + 1) bytes of samples make 2 * largest_png_side
       // + 3, so the width is what is wrong and not the amount of data.
       return signature + ihdr(largest_png_side + 1, 1, 16) + idats(zlib_stream(std::string(2 * largest_png_side + 3, '\0'))) + iend;
     }, true},
    {"bad CRC in IHDR", [] { return with_byte_flipped(plain_png16(small16), 8 + 8 + 13); }, true},
    {"bad CRC in IDAT", [] { const std::string png = plain_png16(small16); return with_byte_flipped(png, png.size() - 12 - 1); }, true},
    {"bad CRC in IEND", [] { const std::string png = plain_png16(small16); return with_byte_flipped(png, png.size() - 1); }, true},
    {"wrong Adler-32", [] {
       std::string stream = small16_stream();
       stream.back() = static_cast<char>(stream.back() ^ 1);
       return small_png16_with_stream(stream);
     }, true},
    {"image data cut short", [] { const std::string stream = small16_stream(); return small_png16_with_stream(stream.substr(0, stream.size() / 2)); }, true},
    {"rows of 8-bit size", [] {
       // Each row a filter byte and `width` bytes: half the samples.
       const std::vector<uint8_t> rows = big_endian_rows(small16);
       // Takes the first 35 of 70 bytes as five rows of 7, giving 40 bytes where IHDR promises 75.
       // A reader that worked out the row size without the depth would find this file complete.
       return small_png16_with_stream(zlib_stream(filtered_bytes(
           std::vector<uint8_t>(rows.begin(), rows.begin() + small16.width * small16.height), small16.width, 2, filter_none)));
     }, true},
    {"a sample too few", [] {
       const std::string rows = filtered_rows16(small16, filter_none);
       // One sample is two bytes, so the last row is short by its last pixel while its filter byte
       // and the rest are there.
       return small_png16_with_stream(zlib_stream(rows.substr(0, rows.size() - 2)));
     }, true},
    {"a row too many", [] {
       picture16 taller = small16;
       taller.height += 1;
       // The samples are in row order, so resize adds the new row at the bottom and leaves the
       // first 35 as in `small16`. FreeImage therefore still gives the intended picture.
       taller.samples.resize(size_t{taller.width} * taller.height, 0x1234);
       return small_png16_with_stream(zlib_stream(filtered_rows16(taller, filter_none)));
     }, false},
    {"filter type 5", [] {
       std::string rows = filtered_rows16(small16, filter_none);
       // Rows take 15 bytes here, so offset 45 is the filter byte of the fourth row.
       rows[(small16.width * 2 + 1) * 3] = 5;
       return small_png16_with_stream(zlib_stream(rows));
     }, true},
    {"file cut in the image data", [] { const std::string png = plain_png16(small16); return png.substr(0, png.size() - 20); }, true},
    {"file cut before IEND", [] { const std::string png = plain_png16(small16); return png.substr(0, png.size() - 12); }, true},
    {"two pHYs", [] { return plain_png16(small16, phys(1, 1, 1) + phys(2, 2, 1)); }, false},
    {"bytes after IEND", [] { return plain_png16(small16) + "trailing"; }, false},
};

class declined16_file : public testing::TestWithParam<declined16_case> {};

TEST_P(declined16_file, is_left_to_freeimage) {
  const std::string bytes = GetParam().bytes();
  // Asks for 16 bits, so a file is declined for its own peculiarity and not merely because its
  // depth was not requested.
  EXPECT_EQ(our_load16(bytes), nullptr);
  const std::string objection = freeimage_objection16(bytes, *GetParam().intended);
  EXPECT_EQ(!objection.empty(), GetParam().freeimage_objects) << objection;
  std::printf("%s: %s\n", GetParam().name, objection.empty() ? "(FreeImage silent, plain)" : objection.c_str());
}

INSTANTIATE_TEST_SUITE_P(png_grey_reader, declined16_file, testing::ValuesIn(declined16_cases),
                         [](const testing::TestParamInfo<declined16_case>& info) { return case_name(info.param.name); });

// ---- 16-bit files of other writers ----

// Each writer's file of each size: taken, FreeImage's bitmap; or declined,
// and then FreeImage's reader objects to something in it.
struct writer_case {
  const char* name;
  const char* program;  // must exist, else the case is skipped
  const char* command;  // run in a directory holding source.png; writes out.png
  // True demands a bitmap equal to FreeImage's; false demands that our reader decline the file at
  // each size tried.
  bool taken;
};
void PrintTo(const writer_case& c, std::ostream* out) { *out << c.name; }

// Takes width and height as arguments, and any third argument adds a resolution. Its picture is
// its own, not that of test_picture16, because the test compares the two readers with each other
// and not with a known picture.
const char* const pillow16_script = R"(
import sys
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
image = Image.new("I;16", (w, h))
image.putdata([(x * 771 + y * 1283 + (x * y) % 97 * 37) % 65536 for y in range(h) for x in range(w)])
image.save("out.png", **({"dpi": (300, 300)} if len(sys.argv) > 3 else {}))
)";

constexpr const char* convert = "/usr/bin/convert-im6.q16";

const std::vector<writer_case> writer_cases = {
    {"Pillow", "/usr/bin/python3", "/usr/bin/python3 write.py {w} {h}", true},
    {"Pillow with dpi", "/usr/bin/python3", "/usr/bin/python3 write.py {w} {h} dpi", true},
    {"ImageMagick stripped", convert, "/usr/bin/convert-im6.q16 source.png -depth 16 -strip out.png", true},
    {"ImageMagick with pHYs alone", convert,
     "/usr/bin/convert-im6.q16 source.png -depth 16 -define png:include-chunk=none,pHYs "
     "-units PixelsPerCentimeter -density 40 out.png", true},
    {"ImageMagick, level 9 and adaptive filters", convert,
     "/usr/bin/convert-im6.q16 source.png -depth 16 -strip -quality 95 out.png", true},
    {"ImageMagick as it writes by default", convert, "/usr/bin/convert-im6.q16 source.png -depth 16 out.png", false},
    {"ImageMagick interlaced", convert, "/usr/bin/convert-im6.q16 source.png -depth 16 -strip -interlace PNG out.png", false},
};

class written16_file : public testing::TestWithParam<writer_case> {};

TEST_P(written16_file, is_freeimages_bitmap_or_declined_to_it) {
  const writer_case& writer = GetParam();
  // A missing program skips the case instead of failing it, so the suite also runs on machines
  // without these writers.
  if (!file_exists(writer.program)) GTEST_SKIP() << "needs " << writer.program;
  for (const auto& [width, height] : std::vector<std::pair<unsigned, unsigned>>{{1, 1}, {2, 7}, {7, 2}, {33, 17}, {601, 399}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    // A fresh directory for each size, so an out.png from an earlier size cannot be mistaken for
    // this one's result.
    temporary_directory directory;
    write_file(directory.file("write.py"), pillow16_script);
    const std::string png = freeimage_png16(test_picture16(width, height));
    write_file(directory.file("source.png"), png);
    // Copied for each size because the placeholders are replaced in it; `writer.command` keeps
    // them for the next round.
    std::string command = writer.command;
    // Replaces the first occurrence of each placeholder: for 33 by 17 the Pillow command ends in
    // "33 17". Commands without placeholders pass through unchanged and take their size from
    // source.png.
    for (const auto& [key, value] : {std::pair<std::string, unsigned>{"{w}", width}, {"{h}", height}})
      if (const size_t at = command.find(key); at != std::string::npos) command.replace(at, key.size(), std::to_string(value));
    // The command is one string, so a shell splits it into words; it runs in the directory where
    // it finds its input and leaves out.png.
    const program_run run = run_command(directory.path, {"/bin/sh", "-c", command});
    ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
    const std::string bytes = read_file(directory.file("out.png"));
    bitmap_ptr theirs = freeimage_load(bytes);
    ASSERT_NE(theirs, nullptr);
    // Some writers reduce a picture to fewer bits when nothing is lost. Our reader would then
    // decline or take the file for reasons this test is not about, so the type is checked first.
    ASSERT_EQ(FreeImage_GetImageType(theirs.get()), FIT_UINT16) << "not a 16-bit grey file";
    bitmap_ptr ours = our_load16(bytes);
    if (!writer.taken) {
      EXPECT_EQ(ours, nullptr);
      // Goes on to the next size; there is no bitmap of ours to compare.
      continue;
    }
    ASSERT_NE(ours, nullptr) << "declined";
    expect_same_as_freeimage(ours.get(), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(png_grey_reader, written16_file, testing::ValuesIn(writer_cases),
                         [](const testing::TestParamInfo<writer_case>& info) { return case_name(info.param.name); });

// ---- The 16-bit row filters against the plain ones ----

TEST(png_unfilter, fast_16_bit_rows_and_pairs_equal_the_plain_rows_for_every_filter_and_width) {
  uint32_t noise = 11;
  const auto next = [&] { return static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 23); };
  // Widths are in samples and lie around 8 and 16, that is around 16 and 32 bytes.
  for (size_t width : {1, 2, 7, 8, 9, 15, 16, 17, 100}) {
    const size_t size = 2 * width;
    std::vector<uint8_t> filtered(size), above(size), fast(size), plain(size);
    for (int round = 0; round < 20; ++round) {
      for (size_t i = 0; i < size; ++i) filtered[i] = next(), above[i] = next();
      for (uint8_t filter = 0; filter <= largest_png_filter; ++filter) {
        // The last argument is the length in bytes, twice the width, as in the plain version;
        // passing the width would leave half the row untouched.
        unfilter_png_row16(filter, filtered.data(), above.data(), fast.data(), size);
        unfilter_png_row16_plainly(filter, filtered.data(), above.data(), plain.data(), size);
        ASSERT_EQ(fast, plain) << "filter " << int{filter} << " width " << width;
      }
      // Pairs, the second row written over the row above the first as the
      // reader does.
      std::vector<uint8_t> second(size), pair0(size), pair1(size), plain1(size);
      for (size_t i = 0; i < size; ++i) second[i] = next();
      for (uint8_t filter0 = 0; filter0 <= largest_png_filter; ++filter0)
        for (uint8_t filter1 = 0; filter1 <= largest_png_filter; ++filter1) {
          // The plain results are worked out first and written to buffers of their own, so `above`
          // stays as it was for the next combination of filters.
          unfilter_png_row16_plainly(filter0, filtered.data(), above.data(), plain.data(), size);
          unfilter_png_row16_plainly(filter1, second.data(), plain.data(), plain1.data(), size);
          // The fast function gets this buffer both as the row above and as the place for the
          // second row. It must therefore have read each part of the row above before it writes
          // there. The copy is renewed for every combination, since the call destroys it.
          pair1 = above;
          unfilter_png_row16_pair(filter0, filtered.data(), filter1, second.data(), pair1.data(), pair0.data(),
                                  pair1.data(), size);
          ASSERT_EQ(pair0, plain) << "filters " << int{filter0} << int{filter1} << " width " << width;
          ASSERT_EQ(pair1, plain1) << "filters " << int{filter0} << int{filter1} << " width " << width;
        }
    }
  }
}

// Rows handed over are the picture's samples, in order.
TEST(png_grey_reader, hands_every_16_bit_band_over_once_its_rows_are_final) {
  // 130 rows make two bands of 64 and a last one of 2.
  const picture16 image = test_picture16(91, 130);
  const std::string bytes = plain_png16(image);
  struct seen {
    const picture16* image;
    uint32_t next_row = 0;
    std::vector<uint32_t> counts;
    bool rows_final = true;
  } state{&image, 0, {}, true};
  const png_rows_consumer consumer{&state, [](void* context, FIBITMAP* bitmap, uint32_t first, uint32_t count) {
    seen& s = *static_cast<seen*>(context);
    if (first != s.next_row) s.rows_final = false;
    for (uint32_t y = first; y < first + count; ++y) {
      // Row y from the top is scan line height - 1 - y, so the first band lies at the end of the
      // bitmap's memory.
      const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(s.image->height - 1 - y));
      // Both sides hold samples in the machine's order, so the bytes can be compared directly, two
      // per sample. A band handed over before its bytes were swapped would fail here on a
      // little-endian machine.
      if (std::memcmp(line, s.image->samples.data() + size_t{y} * s.image->width, s.image->width * 2) != 0)
        s.rows_final = false;
    }
    s.next_row = first + count;
    s.counts.push_back(count);
  }};
  bitmap_ptr ours(png_grey_read(memory_byte_source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                consumer, png_depths::eight_or_sixteen_bit));
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(state.rows_final);
  EXPECT_EQ(state.counts, (std::vector<uint32_t>{64, 64, 2}));
}

}  // namespace
