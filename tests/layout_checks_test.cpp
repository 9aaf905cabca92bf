// The checks that run before FreeImage's readers: each refuses the damaged
// layout its reader is unsafe on, and passes valid files of its format,
// written by FreeImage itself or built byte by byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/input/source_file.h"
#include "correction/correction.h"
#include "formats/gif/gif.h"
#include "formats/jpeg/jpeg_exif.h"
#include "formats/jxr/jxr_metadata.h"
#include "formats/mng/mng_chunks.h"
#include "formats/other/cut_rows.h"
#include "formats/other/dds.h"
#include "formats/other/iff_chunks.h"
#include "formats/other/ras_size.h"
#include "formats/other/sgi.h"
#include "formats/pcx/pcx.h"
#include "formats/pnm/pnm_numbers.h"
#include "formats/shared/claimed_size.h"
#include "formats/targa/targa_runs.h"
#include "formats/targa/targa_thumbnail.h"
#include "formats/tiff/checks/tiff_dates.h"
#include "formats/tiff/checks/tiff_empty_metadata.h"
#include "formats/tiff/checks/tiff_iptc.h"
#include "formats/tiff/checks/tiff_layout.h"
#include "formats/tiff/checks/tiff_mend.h"
#include "formats/tiff/checks/tiff_resolution.h"
#include "formats/tiff/checks/tiff_samples.h"
#include "testing/byte_strings.h"
#include "testing/encoded.h"
#include "testing/handmade_seeds.h"
#include "testing/metadata_seeds.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

// The bytes go through a real temporary file because the checks take a stdio stream. Such a file
// has no name to clean up and is gone once it is closed.
bool passes(bool (*check)(std::FILE*), const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // C requires a positioning call between writing and reading the same stream, and this one also
  // starts the check at the first byte of the image.
  std::rewind(file);
  const bool result = check(file);
  std::fclose(file);
  return result;
}

// An encoder that fails gives empty bytes. The throw stops them here, since a check that passes
// what is not its format could accept an empty file and hide that the fixture was never built.
std::string encoded_with(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0) {
  std::string bytes = encoded(bitmap, format, flags);
  if (bytes.empty()) throw std::runtime_error("could not encode a fixture");
  return bytes;
}

// A file of tests/real_files, written by a real writer (see make.sh there).
std::string real_file(const std::string& name) {
  // The source directory comes in as a macro when the tests are built, so the files are found
  // whatever directory the tests are started from.
  return read_file(std::string(SHADEFIX_SOURCE_DIR) + "/tests/real_files/" + name);
}

// 5 x 1 grey pixels in one run of six.
std::string targa_run_past_the_end() {
  // The length is given because the bytes hold nulls, which would end a plain literal. After the
  // 18-byte header, 0x85 has its top bit set for a run and 5 in its low seven bits, which means 5
  // + 1 = 6 pixels of 0x40 in an image of 5.
  return std::string("\0\0\x0B\0\0\0\0\0\0\0\0\0\x05\0\x01\0\x08\0\x85\x40", 20);
}

// The 13 x 7 gradient has few equal neighbours, and its largest sum, 12 * 19 + 6 * 7 = 270, wraps
// to 14. An odd width also leaves a part-filled last byte in each row at 1 bit.
std::string grey_file(FREE_IMAGE_FORMAT format, unsigned bits_per_pixel = 8) {
  bitmap_ptr grey = make_grey(13, 7, [](unsigned x, unsigned y) { return (x * 19 + y * 7) % 256; });
  if (bits_per_pixel == 8) return encoded_with(grey.get(), format);
  // A depth of 1 is thresholded at 128. A depth other than 1 or 8 ends up as 16 bits, so callers
  // pass 1, 8 or 16.
  bitmap_ptr converted(bits_per_pixel == 1 ? FreeImage_Threshold(grey.get(), 128)
                                           : FreeImage_ConvertToType(grey.get(), FIT_UINT16));
  return encoded_with(converted.get(), format);
}

// Gives the first seed listed for the format. A format without one throws, so a case built on it
// cannot run on empty bytes.
std::string handmade(FREE_IMAGE_FORMAT format) {
  for (const handmade_seed& seed : handmade_seeds())
    if (seed.format == format) return seed.bytes;
  throw std::runtime_error("no handmade file of that format");
}

// The offset of the LZW code size byte of a GIF's first image.
size_t gif_code_size_at(const std::string& gif) {
  // The flags follow the 6-byte signature and two 16-bit sizes. Reading with at() makes a file
  // that is too short throw instead of being read past its end.
  const auto screen_flags = static_cast<uint8_t>(gif.at(10));
  // The header and screen descriptor take 13 bytes. When the top flag bit is set, a global palette
  // of 2^(n+1) colours of 3 bytes follows, n being the low three bits: for n = 7 that is 3 << 8 =
  // 768 bytes, so the first block starts at 781.
  size_t at = 13 + ((screen_flags & 0x80) != 0 ? 3u << ((screen_flags & 7) + 1) : 0u);
  while (gif.at(at) == '!') {
    // An extension opens with '!' and a label byte. Its data comes in sub-blocks, each led by its
    // own length, and a length of zero ends them.
    at += 2;
    while (gif.at(at) != 0) at += 1 + static_cast<uint8_t>(gif[at]);
    // Steps over that closing zero, so that the outer loop looks at the first byte of the next
    // block.
    ++at;
  }
  // An image descriptor is ten bytes, a separator, four 16-bit numbers and the flags. The code
  // size comes right after it, or after the image's own palette, which is sized as the global one
  // is.
  const auto image_flags = static_cast<uint8_t>(gif.at(at + 9));
  return at + 10 + ((image_flags & 0x80) != 0 ? 3u << ((image_flags & 7) + 1) : 0u);
}

// Changes one byte of a valid file and leaves the compressed pixels as they were, so the answer of
// the check can depend on nothing but the code size.
std::string gif_with_code_size(char size) {
  std::string gif = grey_file(FIF_GIF);
  gif[gif_code_size_at(gif)] = size;
  return gif;
}

// The size is passed along because the repeated bytes may hold nulls, as the rows of the CUT case
// do.
std::string repeated(const char* bytes, size_t size, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(bytes, size);
  return text;
}

// Writes the low `bytes` bytes of the value, lowest first, and drops the rest: le(300, 2) gives
// 0x2C 0x01. At most 4 may be asked for, as a shift by 32 is undefined for a 32-bit value.
std::string le(uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
  return text;
}

// 4 x 1 pixels, 8 bits, black is zero (or white, photometric 0), one
// strip, no SamplesPerPixel.
std::string tiff_without_samples_per_pixel(uint16_t photometric = 1) {
  // Each row is a tag, its type (3 for 16 bits, 4 for 32) and its value, in the ascending order
  // TIFF asks for. The zero of tag 273, the strip's offset, is a placeholder that the loop below
  // replaces.
  const uint16_t tags[][3] = {{256, 4, 4}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1},
                              {262, 3, photometric}, {273, 4, 0}, {278, 4, 1}, {279, 4, 4}};
  // The pixels follow the 8-byte header, the 2-byte count, 8 entries of 12 bytes and the 4-byte
  // offset of the next directory: 8 + 2 + 96 + 4 = 110. A row added to the table needs `entries`
  // raised with it, or this offset and the written count go wrong.
  const uint32_t entries = 8, pixels_at = 8 + 2 + entries * 12 + 4;
  std::string bytes = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  for (const auto& tag : tags)
    bytes += le(tag[0], 2) + le(tag[1], 2) + le(1, 4) + le(tag[0] == 273 ? pixels_at : tag[2], 4);
  // The zero says that no further directory follows. The four pixel bytes match the 4 given as the
  // strip's length in tag 279.
  return bytes + le(0, 4) + "\x10\x20\x30\x40";
}

// 64 x 2 pixels of `planes` 8-bit planes, `bytes_per_line` bytes each.
std::string pcx_planes(char planes, unsigned bytes_per_line) {
  // The third byte, zero, marks the lines as not run-length coded. The limits are inclusive, so
  // 0x3F and 1 stand for 64 columns and 2 rows. The 52 zeros cover the resolution and the
  // 16-colour palette, up to byte 64.
  std::string header =
      std::string("\x0A\x05\0\x08\0\0\0\0\x3F\0\x01\0", 12) + std::string(52, '\0');
  // The braces make a string of exactly two characters, a reserved zero and the number of planes;
  // parentheses would be read as a count and a fill character. The 58 zeros bring the header to
  // its fixed 128 bytes.
  header += std::string{0, planes} + le(bytes_per_line, 2) + le(1, 2) + std::string(58, '\0');
  // With uncoded lines the data is simply rows x planes x bytes per line: pcx_planes(3, 64) holds
  // 384 bytes, and pcx_planes(3, 2) holds 12. The file is therefore as long as its header says
  // even where the lines are too short for the width.
  return header + std::string(2 * bytes_per_line * static_cast<unsigned>(planes), '\x40');
}

// The caption is there to make FreeImage write an IPTC tag at all. The pixels play no part in the
// case.
std::string tiff_with_iptc() {
  bitmap_ptr grey = make_grey(5, 3, [](unsigned x, unsigned y) { return x * 40 + y; });
  FreeImage_SetMetadataKeyValue(FIMD_IPTC, grey.get(), "Caption-Abstract", "a caption");
  return encoded_with(grey.get(), FIF_TIFF);
}

// 4 x 1 grey pixels at `dots_per_inch` both ways.
std::string tiff_at_resolution(uint32_t dots_per_inch) {
  // With 12 entries the directory ends at 8 + 2 + 144 + 4 = 158, where the resolution lies. It is
  // a rational of two 32-bit numbers, so the pixels start at 166.
  const uint32_t entries = 12, rational_at = 8 + 2 + entries * 12 + 4, pixels_at = rational_at + 8;
  // Tags 282 and 283, the two resolutions, point at the same rational, which keeps them equal. The
  // 2 in tag 296 makes the unit an inch.
  const uint32_t tags[][3] = {{256, 4, 4},           {257, 4, 1},           {258, 3, 8},
                              {259, 3, 1},           {262, 3, 1},           {273, 4, pixels_at},
                              {277, 3, 1},           {278, 4, 1},           {279, 4, 4},
                              {282, 5, rational_at}, {283, 5, rational_at}, {296, 3, 2}};
  std::string bytes = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  for (const auto& tag : tags) bytes += le(tag[0], 2) + le(tag[1], 2) + le(1, 4) + le(tag[2], 4);
  // The order here must follow the offsets worked out above: the end of the directory, the
  // rational as dots_per_inch over 1, then the pixels.
  return bytes + le(0, 4) + le(dots_per_inch, 4) + le(1, 4) + "\x10\x20\x30\x40";
}

// 4 x 1 grey pixels with an XMP packet (tag 700, of bytes) of `length`
// bytes, at most 4 (held in the entry itself), after a private tag out of
// order, as in the file the fuzzer found: libtiff keeps an empty packet
// then, which it drops from a directory in order.
std::string tiff_with_bytes_tag(uint32_t length, uint32_t tag = 700, uint32_t tag_type = 1) {
  // The pixels start at 8 + 2 + 132 + 4 = 146 whatever `length` is, since the tag's value stays
  // inside its entry.
  const uint32_t entries = 11, pixels_at = 8 + 2 + entries * 12 + 4;
  // Each row also carries a count, so that the last one can be given any length. Tag 21248 before
  // 700 is what puts the directory out of order; with 34675, as the ICC cases pass, the tags still
  // ascend.
  const uint32_t tags[][4] = {{256, 4, 1, 4},   {257, 4, 1, 1}, {258, 3, 1, 8},
                              {259, 3, 1, 1},   {262, 3, 1, 1}, {273, 4, 1, pixels_at},
                              {277, 3, 1, 1},   {278, 4, 1, 1}, {279, 4, 1, 4},
                              {21248, 3, 1, 1}, {tag, tag_type, length, 0x3E3C3E3C}};
  std::string bytes = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  // The loop's `tag` hides the parameter of the same name, whose value is already in the last row
  // of the table.
  for (const auto& tag : tags)
    bytes += le(tag[0], 2) + le(tag[1], 2) + le(tag[2], 4) + le(tag[3], 4);
  return bytes + le(0, 4) + "\x10\x20\x30\x40";
}

// A grey TIFF whose Exif directory holds one tag of `count` characters,
// tag 512, which FreeImage reads from there as text.
std::string tiff_with_exif_text(uint32_t count) {
  const uint32_t entries = 11, exif_at = 8 + 2 + entries * 12 + 4, pixels_at = exif_at + 2 + 12 + 4;
  const uint32_t tags[][4] = {{256, 4, 1, 4},   {257, 4, 1, 1}, {258, 3, 1, 8},
                              {259, 3, 1, 1},   {262, 3, 1, 1}, {273, 4, 1, pixels_at},
                              {277, 3, 1, 1},   {278, 4, 1, 1}, {279, 4, 1, 4},
                              {21248, 3, 1, 1}, {34665, 4, 1, exif_at}};
  std::string bytes = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  for (const auto& tag : tags)
    bytes += le(tag[0], 2) + le(tag[1], 2) + le(tag[2], 4) + le(tag[3], 4);
  bytes += le(0, 4) + le(1, 2) + le(512, 2) + le(2, 2) + le(count, 4) + le(0x414141, 4) + le(0, 4);
  return bytes + "\x10\x20\x30\x40";
}

// A grey JPEG whose APP1 segment holds `exif` ("Exif\0\0" first).
std::string jpeg_with_exif(const std::string& exif) {
  // The segment goes in right behind the two bytes that open a JPEG, ahead of what FreeImage
  // wrote, so it is the first one a scan meets.
  const std::string jpeg = grey_file(FIF_JPEG);
  // A segment's length counts its own two bytes and is stored high byte first, unlike the
  // little-endian data inside. Being 16 bits, it leaves room for at most 65533 bytes of Exif.
  const size_t length = exif.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + exif + jpeg.substr(2);
}

// A colour WebP (FreeImage writes no grey one) with an EXIF chunk of
// `exif` ("Exif\0\0" first, as FreeImage's reader wants it) after its
// image, announced by an extended header.
std::string webp_with_exif(const std::string& exif) {
  bitmap_ptr grey = make_grey(13, 7, [](unsigned x, unsigned y) { return (x * 19 + y * 7) % 256; });
  bitmap_ptr colour(FreeImage_ConvertTo24Bits(grey.get()));
  const std::string webp = encoded_with(colour.get(), FIF_WEBP);
  const std::string header = std::string("VP8X") + le(10, 4) + std::string("\x08\0\0\0", 4) +
                             le(12, 3) + le(6, 3);
  std::string chunk = "EXIF" + le(static_cast<uint32_t>(exif.size()), 4) + exif;
  if (exif.size() % 2 != 0) chunk += '\0';
  const std::string body = "WEBP" + header + webp.substr(12) + chunk;
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// Exif with a Model of `model_length` bytes (its last a zero) and a Sigma
// maker note: IFD0 at 8 (2 entries), the note at 38, the Model at 50.
std::string sigma_exif(uint32_t model_length) {
  // Builds one 12-byte directory entry. The value field holds an offset when the data is longer
  // than 4 bytes, and such offsets count from the "II", not from the "Exif" before it.
  auto entry = [](uint32_t tag, uint32_t entry_type, uint32_t count, uint32_t value) {
    return le(tag, 2) + le(entry_type, 2) + le(count, 4) + le(value, 4);
  };
  // The directory takes 2 + 24 + 4 bytes from 8, hence the note at 38, and its 12 bytes put the
  // Model at 50. The Model comes last, so its end is the end of the segment. A `model_length` of 9
  // gives eight letters and the null; it must stay above 4, or the entry would have to hold the
  // text itself.
  return std::string("Exif\0\0II*\0", 10) + le(8, 4) + le(2, 2) +
         entry(0x0110, 2, model_length, 50) + entry(0x927C, 7, 12, 38) + le(0, 4) +
         std::string("SIGMA\0\0\0\x01\0\0\0", 12) + std::string(model_length - 1, 'M') + '\0';
}

// Exif with the Make "Canon" and a maker note whose tag 1 (split by the
// reader into 16-bit values) has `type` and 100 components.
std::string canon_exif(uint32_t type) {
  auto entry = [](uint32_t tag, uint32_t entry_type, uint32_t count, uint32_t value) {
    return le(tag, 2) + le(entry_type, 2) + le(count, 4) + le(value, 4);
  };
  // IFD0 at 8 (2 entries), the Exif directory at 38 (1 entry), the note's
  // directory at 56 (1 entry), the Make at 74, the note's data at 80.
  const uint32_t width = type == 3 ? 2 : 1;
  // The TIFF data is built apart from its "Exif" prefix, so each offset used below is a plain
  // index into this string.
  std::string tiff = std::string("II*\0", 4) + le(8, 4);
  // IFD0 has the Make, whose 6 bytes with the null are too long for the entry and lie at 74, and
  // the pointer to the Exif directory at 38.
  tiff += le(2, 2) + entry(0x010F, 2, 6, 74) + entry(0x8769, 4, 1, 38) + le(0, 4);
  // A directory of one entry takes 2 + 12 + 4 = 18 bytes, which is why the next starts at 56 and
  // why the note's length begins with 18.
  tiff += le(1, 2) + entry(0x927C, 7, 18 + 100 * width, 56) + le(0, 4);
  // The note starts straight with its directory, without a header of its own, and its offset 80
  // counts from the start of the TIFF data like the others.
  tiff += le(1, 2) + entry(0x0001, type, 100, 80) + le(0, 4);
  // Type 3 has 100 values of 2 bytes, so 200 bytes are there. Type 1 has 100 bytes, half of what
  // 100 values of 16 bits would take, and the array ends the segment.
  tiff += std::string("Canon\0", 6) + std::string(100 * width, '\x01');
  return std::string("Exif\0\0", 6) + tiff;
}

// A Targa 2.0 file whose 4 x 3 thumbnail's width is then made `width`.
std::string targa_with_thumbnail(uint8_t width) {
  // Both images are small, which keeps the file's offsets low enough for the two-byte reads below.
  bitmap_ptr grey = make_grey(13, 7, [](unsigned x, unsigned y) { return x * y; });
  bitmap_ptr small = make_grey(4, 3, [](unsigned x, unsigned y) { return x + y; });
  FreeImage_SetThumbnail(grey.get(), small.get());
  std::string targa = encoded_with(grey.get(), FIF_TARGA);
  // A Targa 2.0 file ends in a footer of 26 bytes, whose first field is the offset of the
  // extension area. Of its four bytes the low two are read, enough for a file under 64 KiB.
  const size_t footer_at = targa.size() - 26;
  const auto extension_at = static_cast<size_t>(static_cast<uint8_t>(targa[footer_at]) |
                                                static_cast<uint8_t>(targa[footer_at + 1]) << 8);
  // The offset of the thumbnail is stored 486 bytes into the extension area, again as four bytes
  // of which the low two are enough.
  const auto stamp_at = static_cast<size_t>(static_cast<uint8_t>(targa[extension_at + 486]) |
                                            static_cast<uint8_t>(targa[extension_at + 487]) << 8);
  // A thumbnail starts with a byte each for its width and height, and its pixels follow unchanged.
  // With 200 it claims 200 x 3 = 600 pixels where 4 x 3 = 12 were stored; with 4 the file stays as
  // it was encoded.
  targa[stamp_at] = static_cast<char>(width);
  return targa;
}

// 4 x 1 grey pixels with a DateTime tag of `date` (and its null byte).
std::string tiff_dated(const std::string& date) {
  // The date lies straight behind the directory, at 8 + 2 + 120 + 4 = 134. The pixels move with
  // its length: a full date of 19 characters and its null puts them at 154.
  const uint32_t entries = 10, date_at = 8 + 2 + entries * 12 + 4;
  const uint32_t pixels_at = date_at + static_cast<uint32_t>(date.size()) + 1;
  const uint32_t tags[][4] = {
      {256, 4, 1, 4}, {257, 4, 1, 1},
      {258, 3, 1, 8}, {259, 3, 1, 1},
      {262, 3, 1, 1}, {273, 4, 1, pixels_at},
      {277, 3, 1, 1}, {278, 4, 1, 1},
      {279, 4, 1, 4}, {306, 2, static_cast<uint32_t>(date.size() + 1), date_at}};
  std::string bytes = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  for (const auto& tag : tags)
    bytes += le(tag[0], 2) + le(tag[1], 2) + le(tag[2], 4) + le(tag[3], 4);
  return bytes + le(0, 4) + date + '\0' + "\x10\x20\x30\x40";
}

// One file and the answer expected of one check. The same table serves both tests below, so a case
// added to it is tried over a real file, over memory and over a descriptor.
struct layout_case {
  std::string name;
  bool (*check)(std::FILE*);
  // Builds the file when a test asks for it, so the table itself encodes nothing, and a fixture
  // that cannot be built fails inside the test under the trace with its name.
  std::function<std::string()> bytes;
  bool passes;
};

std::vector<layout_case> table_cases() {
  return {
      {"GIF, 8 bits", gif_code_sizes_valid, [] { return grey_file(FIF_GIF); }, true},
      {"GIF, 1 bit", gif_code_sizes_valid, [] { return grey_file(FIF_GIF, 1); }, true},
      {"GIF cut inside its header", gif_code_sizes_valid,
       [] { return grey_file(FIF_GIF).substr(0, 11); }, true},
      {"GIF with a code size of 9", gif_code_sizes_valid, [] { return gif_with_code_size(9); },
       true},
      {"GIF with a code size of 11", gif_code_sizes_valid,
       [] { return real_file("lzw-code-size-11.gif"); }, true},
      {"GIF with a code size of 12", gif_code_sizes_valid,
       [] { return real_file("lzw-code-size-12.gif"); }, false},
      {"GIF with a code size of 255", gif_code_sizes_valid,
       [] { return gif_with_code_size('\xFF'); }, false},
      {"GIF with a code size of 0", gif_code_sizes_valid, [] { return gif_with_code_size(0); },
       false},

      {"CUT", cut_rows_within_height, [] { return handmade(FIF_CUT); }, true},
      // 2000 x 1: three rows of one pixel each.
      {"CUT with rows past its height", cut_rows_within_height,
       [] { return std::string("\xD0\x07\x01\0\0\0\0\0", 8) + repeated("\x81\x10\0\0\0", 5, 3); },
       false},
      {"CUT with rows of half its width", cut_rows_within_height,
       [] { return std::string("\x04\0\x02\0\0\0\0\0\x82\x10\0\0\0\x82\x20\0\0\0", 18); }, true},
      {"CUT whose run overflows its row", cut_rows_within_height,
       [] { return std::string("\x04\0\x01\0\0\0\0\0\x85\x10", 10); }, true},

      {"binary PGM", pnm_numbers_fit, [] { return grey_file(FIF_PGMRAW); }, true},
      {"text PGM", pnm_numbers_fit, [] { return grey_file(FIF_PGM); }, true},
      {"16-bit binary PGM", pnm_numbers_fit, [] { return grey_file(FIF_PGMRAW, 16); }, true},
      {"16-bit text PGM", pnm_numbers_fit, [] { return grey_file(FIF_PGM, 16); }, true},
      {"text PBM", pnm_numbers_fit, [] { return grey_file(FIF_PBM, 1); }, true},
      {"PGM with comments and a cut text sample", pnm_numbers_fit,
       [] { return std::string("P2\n# 99999999999\n2 1 # 12345678901\n255\n7 2"); }, true},
      {"PGM whose width overflows an int", pnm_numbers_fit,
       [] { return std::string("P5\n2147483648 1\n255\n\x10"); }, false},
      {"PGM whose width is the largest int", pnm_numbers_fit,
       [] { return std::string("P5\n2147483647 1\n255\n\x10"); }, true},
      {"text PGM with a sample above its maximum", pnm_numbers_fit,
       [] { return std::string("P2\n2 1\n255\n12 256\n"); }, false},
      {"text PPM with a sample that overflows an int", pnm_numbers_fit,
       [] { return std::string("P3\n1 1\n255\n1 2 99999999999\n"); }, false},
      {"16-bit PPM ending in half a sample above its maximum", pnm_numbers_fit,
       [] { return std::string("P6\n1 1\n644\n\x00\x10\x00\x20\x0A", 16); }, false},
      {"16-bit PPM ending in half a sample within its maximum", pnm_numbers_fit,
       [] { return std::string("P6\n1 1\n644\n\x00\x10\x00\x20\x02", 16); }, true},
      {"16-bit PGM with a sample above its maximum", pnm_numbers_fit,
       [] { return std::string("P5\n2 1\n1000\n\x03\xE8\x03\xE9", 16); }, false},

      {"MNG", mng_chunks_complete, [] { return mng_from_png(grey_file(FIF_PNG), 13, 7); }, true},
      {"JNG", mng_chunks_complete, [] { return grey_file(FIF_JNG); }, true},
      {"JNG cut short", mng_chunks_complete,
       [] {
         const std::string jng = grey_file(FIF_JNG);
         return jng.substr(0, jng.size() - 5);
       },
       false},
      {"JNG", mng_backgrounds_hold_colours, [] { return grey_file(FIF_JNG); }, true},
      // As GraphicsMagick's grey JNGs have it: a bKGD chunk of one grey level.
      {"JNG with a greyscale background", mng_backgrounds_hold_colours,
       [] {
         const std::string jng = grey_file(FIF_JNG);
         return jng.substr(0, 8 + 12 + 16) + be32(2) + "bKGD" + std::string("\0\x80", 2) +
                be32(0) + jng.substr(8 + 12 + 16);
       },
       false},
      {"JNG with a colour background", mng_backgrounds_hold_colours,
       [] {
         const std::string jng = grey_file(FIF_JNG);
         return jng.substr(0, 8 + 12 + 16) + be32(6) + "bKGD" + std::string(6, '\x80') +
                be32(0) + jng.substr(8 + 12 + 16);
       },
       true},
      {"JNG cut inside its first chunk's length", mng_chunks_complete,
       [] { return std::string("\x8BJNG\r\n\x1A\n\0\0", 10); }, false},

      {"IFF", iff_chunks_fit_form, [] { return handmade(FIF_IFF); }, true},
      {"IFF whose FORM is larger than its chunks", iff_chunks_fit_form,
       [] {
         std::string iff = handmade(FIF_IFF);
         return iff.replace(4, 4, be32(static_cast<uint32_t>(iff.size())));
       },
       false},
      {"IFF whose chunk is larger than its FORM", iff_chunks_fit_form,
       [] {
         std::string iff = handmade(FIF_IFF);
         return iff.replace(16, 4, be32(0x7FFFFFF0));
       },
       false},

      {"grey TIFF", tiff_names_samples_per_pixel, [] { return grey_file(FIF_TIFF); }, true},
      {"palette TIFF", tiff_names_samples_per_pixel,
       [] {
         bitmap_ptr grey = make_grey(5, 3, [](unsigned x, unsigned y) { return x * 40 + y; });
         RGBQUAD* palette = FreeImage_GetPalette(grey.get());
         palette[7].rgbRed = 200;  // no longer a grey ramp
         return encoded_with(grey.get(), FIF_TIFF);
       },
       true},
      {"8-bit grey TIFF without a SamplesPerPixel tag", tiff_names_samples_per_pixel,
       [] { return tiff_without_samples_per_pixel(); }, false},
      {"8-bit grey TIFF from Pillow", tiff_names_samples_per_pixel,
       [] { return real_file("pillow-grey-lzw.tif"); }, false},
      {"8-bit grey TIFF from Pillow, mended by libtiff's tiffset", tiff_names_samples_per_pixel,
       [] { return real_file("pillow-grey-lzw-tiffset.tif"); }, true},
      {"8-bit white-is-zero TIFF without a SamplesPerPixel tag", tiff_names_samples_per_pixel,
       [] { return tiff_without_samples_per_pixel(0); }, false},
      {"8-bit RGB TIFF without a SamplesPerPixel tag", tiff_names_samples_per_pixel,
       [] { return tiff_without_samples_per_pixel(2); }, true},
      {"not a TIFF", tiff_names_samples_per_pixel, [] { return std::string("II*\0junk"); }, true},
      {"TIFF without IPTC", tiff_iptc_records_read_within, [] { return grey_file(FIF_TIFF); }, true},
      // FreeImage writes a quarter of its record (its count in words, which
      // libtiff 4.5 takes in bytes).
      {"TIFF with IPTC from FreeImage", tiff_iptc_records_read_within,
       [] { return tiff_with_iptc(); }, false},
      {"TIFF with IPTC from exiftool, padded", tiff_iptc_records_read_within,
       [] { return real_file("tifffile-iptc-le-padded.tif"); }, true},
      {"TIFF with IPTC from exiftool that fills its last word", tiff_iptc_records_read_within,
       [] { return real_file("tifffile-iptc-le.tif"); }, false},
      {"big-endian TIFF with IPTC from exiftool", tiff_iptc_records_read_within,
       [] { return real_file("tifffile-iptc-be.tif"); }, false},
      {"TIFF without XMP", tiff_xmp_packets_hold_bytes, [] { return grey_file(FIF_TIFF); },
       true},
      {"TIFF with a 4-byte XMP packet", tiff_xmp_packets_hold_bytes,
       [] { return tiff_with_bytes_tag(4); }, true},
      {"TIFF with an empty XMP packet", tiff_xmp_packets_hold_bytes,
       [] { return tiff_with_bytes_tag(0); }, false},
      {"TIFF without an ICC profile", tiff_icc_profiles_hold_bytes,
       [] { return grey_file(FIF_TIFF); }, true},
      {"TIFF with a 4-byte ICC profile", tiff_icc_profiles_hold_bytes,
       [] { return tiff_with_bytes_tag(4, 34675, 7); }, true},
      {"TIFF with an empty ICC profile", tiff_icc_profiles_hold_bytes,
       [] { return tiff_with_bytes_tag(0, 34675, 7); }, false},
      {"TIFF without Exif", tiff_tags_hold_values, [] { return grey_file(FIF_TIFF); }, true},
      {"TIFF with Exif text of 3 characters", tiff_tags_hold_values,
       [] { return tiff_with_exif_text(3); }, true},
      {"TIFF with Exif text of no characters", tiff_tags_hold_values,
       [] { return tiff_with_exif_text(0); }, false},
      {"TIFF with an empty ICC profile, seen as an empty tag", tiff_tags_hold_values,
       [] { return tiff_with_bytes_tag(0, 34675, 7); }, false},
      {"TIFF dated in full", tiff_dates_fill_their_fields,
       [] { return tiff_dated("2020:01:02 03:04:05"); }, true},
      {"TIFF dated in one character", tiff_dates_fill_their_fields, [] { return tiff_dated("1"); },
       false},
      {"TIFF at 300 dots an inch", tiff_resolutions_fit, [] { return grey_file(FIF_TIFF); }, true},
      {"TIFF at 10^9 dots an inch", tiff_resolutions_fit,
       [] { return tiff_at_resolution(1000000000); }, false},
      {"TIFF at 10^7 dots an inch", tiff_resolutions_fit,
       [] { return tiff_at_resolution(10000000); }, true},

      {"Targa", targa_runs_sound, [] { return grey_file(FIF_TARGA); }, true},
      {"run-length Targa", targa_runs_sound,
       [] {
         bitmap_ptr grey = make_grey(13, 7, [](unsigned x, unsigned) { return x < 6 ? 9 : x; });
         return encoded_with(grey.get(), FIF_TARGA, TARGA_SAVE_RLE);
       },
       true},
      {"run-length Targa, 24 bits", targa_runs_sound,
       [] {
         bitmap_ptr grey = make_grey(13, 7, [](unsigned x, unsigned y) { return x * y; });
         bitmap_ptr colour(FreeImage_ConvertTo24Bits(grey.get()));
         return encoded_with(colour.get(), FIF_TARGA, TARGA_SAVE_RLE);
       },
       true},
      // 2 x 2 pixels of 24 bits behind an identification field of 246 bytes,
      // cut inside that field.
      {"run-length Targa cut before its pixels", targa_runs_sound,
       [] { return std::string("\xF6\0\x0A\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0\x10\x20", 20); },
       false},
      // 5 x 2 grey pixels, of which the file holds the first row.
      {"run-length Targa cut short", targa_runs_sound,
       [] { return std::string("\0\0\x0B\0\0\0\0\0\0\0\0\0\x05\0\x02\0\x08\0\x84\x40", 20); },
       false},
      {"run-length Targa whose run passes its last pixel", targa_runs_sound,
       [] { return targa_run_past_the_end(); }, false},
      // 1 x 100 pixels of 32 bits in one run: five bytes for a hundred rows.
      {"run-length Targa with less than a pixel's bytes a row", targa_runs_sound,
       [] {
         return std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0\x01\0\x64\0\x20\0\xE3\x10\x20\x30\xFF", 23);
       },
       false},

      {"PCX", pcx_planes_hold_width, [] { return handmade(FIF_PCX); }, true},
      {"PCX of three 8-bit planes", pcx_planes_hold_width, [] { return pcx_planes(3, 64); }, true},
      {"PCX of three 8-bit planes shorter than its width", pcx_planes_hold_width,
       [] { return pcx_planes(3, 2); }, false},
      {"PCX of one plane shorter than its width", pcx_planes_hold_width,
       [] { return pcx_planes(1, 2); }, true},
      {"PCX of three planes of 64 bytes", pcx_lines_fit_width, [] { return pcx_planes(3, 64); },
       true},
      {"PCX of 64 pixels with lines of 97 bytes", pcx_lines_fit_width,
       [] { return pcx_planes(1, 97); }, false},
      {"PCX of 64 pixels with lines of 96 bytes", pcx_lines_fit_width,
       [] { return pcx_planes(1, 96); }, true},

      {"JPEG", jpeg_exif_directories_within, [] { return grey_file(FIF_JPEG); }, true},
      {"JPEG whose first Exif directory counts 65535 entries", jpeg_exif_directories_within,
       [] {
         std::string exif = exif_seeds().front().exif;
         exif.replace(6 + 8, 2, "\xFF\xFF");  // the count of IFD0, at offset 8 of the TIFF data
         return jpeg_with_exif(exif);
       },
       false},
      {"JPEG with a Canon maker note of 16-bit arrays", jpeg_exif_directories_within,
       [] { return jpeg_with_exif(canon_exif(3)); }, true},
      {"JPEG with a Canon maker note whose array is of bytes", jpeg_exif_directories_within,
       [] { return jpeg_with_exif(canon_exif(1)); }, false},
      {"JPEG whose maker note is the segment's last 4 bytes", jpeg_exif_directories_within,
       [] {
         const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\x01\0", 16) +
                                  std::string("\x7C\x92\x07\0\x04\0\0\0", 8) + "Sony" + le(0, 4);
         return jpeg_with_exif(exif);
       },
       false},
      {"JPEG with stray bytes before a damaged Exif segment", jpeg_exif_directories_within,
       [] {
         std::string exif = exif_seeds().front().exif;
         exif.replace(6 + 8, 2, "\xFF\xFF");
         const std::string jpeg = jpeg_with_exif(exif);
         return jpeg.substr(0, 2) + "\x12\x34\xFF\x00" + jpeg.substr(2);
       },
       false},
      {"JPEG whose Exif directory lies at the segment's last byte", jpeg_exif_directories_within,
       [] {
         std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\x01\0", 16) +
                            std::string("\x69\x87\x04\0\x01\0\0\0", 8) + le(26, 4) + le(0, 4) + "x";
         return jpeg_with_exif(exif);
       },
       false},

      // The reader compares 10 bytes of the Model of a Sigma maker note's camera.
      {"JPEG with a Sigma maker note and a Model of 9 bytes", jpeg_exif_directories_within,
       [] { return jpeg_with_exif(sigma_exif(9)); }, false},
      {"JPEG with a Sigma maker note and a Model of 10 bytes", jpeg_exif_directories_within,
       [] { return jpeg_with_exif(sigma_exif(10)); }, true},

      {"Targa with a thumbnail", targa_thumbnail_fits, [] { return targa_with_thumbnail(4); },
       true},
      {"Targa without a thumbnail", targa_thumbnail_fits, [] { return grey_file(FIF_TARGA); },
       true},
      {"Targa whose thumbnail claims more pixels than it holds", targa_thumbnail_fits,
       [] { return targa_with_thumbnail(200); }, false},

      {"JPEG XR without metadata", jxr_metadata_entries_sound,
       [] {
         return std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2) + le(0xBC80, 2) + le(3, 2) +
                le(1, 4) + le(4, 4) + le(0, 4);
       },
       true},
      {"JPEG XR with a caption of an unknown type", jxr_metadata_entries_sound,
       [] {
         return std::string("\x49\x49\xbc\x00\x00\x00\x00\x00\x93\x00\x00\x00\x9b\x9b\x9b"
                            "\x9c\x73\x02\x00\x00\x00\x00\x00\x00\x00\x00",
                            26);
       },
       false},
      {"JPEG XR whose software name lacks its null", jxr_metadata_entries_sound,
       [] {
         std::string jxr = std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2);
         return jxr + le(0x0131, 2) + le(2, 2) + le(3, 4) + "abc" + std::string(1, '\0') + le(0, 4);
       },
       false},
      {"JPEG XR with a tag jxrlib does not know", jxr_metadata_entries_sound,
       [] {
         return std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2) + le(0x1001, 2) + le(3, 2) +
                le(1, 4) + le(4, 4) + le(0, 4);
       },
       false},
      {"JPEG XR with a software name", jxr_metadata_entries_sound,
       [] {
         std::string jxr = std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2);
         return jxr + le(0x0131, 2) + le(2, 2) + le(3, 4) + std::string("ab\0\0", 4) + le(0, 4);
       },
       true},
      // Found by fuzzing the JPEG XR reader: FreeImage asserts on every
      // descriptive entry, and reads Exif directories past their buffer.
      {"JPEG XR with a software name, to the reader", jxr_metadata_readable,
       [] {
         std::string jxr = std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2);
         return jxr + le(0x0131, 2) + le(2, 2) + le(3, 4) + std::string("ab\0\0", 4) + le(0, 4);
       },
       false},
      {"JPEG XR with an Exif directory", jxr_metadata_readable,
       [] {
         std::string jxr = std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2);
         return jxr + le(0x8769, 2) + le(4, 2) + le(1, 4) + le(26, 4) + le(0, 4) + le(0, 2) +
                le(0, 4);
       },
       false},
      {"JPEG XR without metadata, to the reader", jxr_metadata_readable,
       [] {
         return std::string("II\xBC\x01", 4) + le(8, 4) + le(1, 2) + le(0xBC80, 2) + le(3, 2) +
                le(1, 4) + le(4, 4) + le(0, 4);
       },
       true},

      {"DDS", dds_size_fits_int, [] { return handmade(FIF_DDS); }, true},
      {"DDS 2^32 - 1 pixels wide", dds_size_fits_int,
       [] { return handmade(FIF_DDS).replace(16, 4, "\xFF\xFF\xFF\xFF"); }, false},
      {"DDS 2^31 pixels high", dds_size_fits_int,
       [] { return handmade(FIF_DDS).replace(12, 4, std::string("\0\0\0\x80", 4)); }, false},
      {"DDS 2^31 - 1 pixels wide and high", dds_size_fits_int,
       [] {
         return handmade(FIF_DDS).replace(12, 8, "\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F");
       },
       true},

      {"Sun raster", ras_size_fits_int, [] { return handmade(FIF_RAS); }, true},
      {"Sun raster 2^32 - 251 pixels high", ras_size_fits_int,
       [] { return handmade(FIF_RAS).replace(8, 4, "\xFF\xFF\xFF\x05"); }, false},
      {"Sun raster 2^31 - 1 pixels wide and high", ras_size_fits_int,
       [] { return handmade(FIF_RAS).replace(4, 8, "\x7F\xFF\xFF\xFF\x7F\xFF\xFF\xFF"); },
       true},
      {"Sun raster 2^31 pixels wide", ras_size_fits_int,
       [] { return handmade(FIF_RAS).replace(4, 4, std::string("\x80\0\0\0", 4)); }, false},
  };
}

// The table, and a JPEG of each maker's Exif seed, each passed by name;
// and each maker's note with a single byte in tag 2, which only Canon's
// reader reads as 16-bit words, in a JPEG and in a WebP, whose reader
// hands its EXIF chunk to the same Exif reader.
std::vector<layout_case> layout_cases() {
  std::vector<layout_case> cases = table_cases();
  for (const exif_seed& seed : exif_seeds())
    cases.push_back({std::string("JPEG with Exif and maker notes: ") + seed.name,
                     jpeg_exif_directories_within,
                     [exif = seed.exif] { return jpeg_with_exif(exif); }, true});
  for (const exif_seed& seed : exif_seeds_with_a_byte_in_tag_2()) {
    const bool canon = std::string(seed.name) == "canon";
    cases.push_back({std::string("JPEG whose maker note's tag 2 is one byte: ") + seed.name,
                     jpeg_exif_directories_within,
                     [exif = seed.exif] { return jpeg_with_exif(exif); }, !canon});
    cases.push_back({std::string("WebP whose maker note's tag 2 is one byte: ") + seed.name,
                     webp_exif_directories_within,
                     [exif = seed.exif] { return webp_with_exif(exif); }, !canon});
  }
  cases.push_back({"WebP", webp_exif_directories_within,
                   [] { return webp_with_exif(exif_seeds().front().exif); }, true});
  return cases;
}

TEST(LayoutChecks, RefuseWhatTheReadersAreUnsafeOnAndPassValidFiles) {
  for (const layout_case& c : layout_cases()) {
    // Puts the case's name into any failure below, which would otherwise show just the same line
    // for the whole table.
    SCOPED_TRACE(c.name);
    // EXPECT, not ASSERT, lets the loop go on, so one run lists all the cases that answer wrongly.
    EXPECT_EQ(passes(c.check, c.bytes()), c.passes);
  }
}

// The program runs the checks over its input_source, a descriptor or bytes
// in memory, through a stream of its own: each must answer as it does over
// a real file, and leave a descriptor's own offset where it was.
TEST(LayoutChecks, AnswerTheSameThroughTheInputSource) {
  for (const layout_case& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    // The bytes are held in a local variable for the whole turn of the loop, as the source in
    // memory is made from a pointer to them.
    const std::string bytes = c.bytes();
    const input_source in_memory =
        memory_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::FILE* stream = open_source_file(in_memory);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(c.check(stream), c.passes);
    std::fclose(stream);

    std::FILE* file = std::tmpfile();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // The source reads through the descriptor, past this stream's buffer. Without the flush the
    // check could find the file short or empty.
    ASSERT_EQ(std::fflush(file), 0);
    const int descriptor = fileno(file);
    // Any place other than the start will do. A stream that read from the descriptor's current
    // offset would hand the check a file without its first three bytes, and one that moved the
    // offset would show in the comparison at the end.
    const off_t offset = 3;
    ASSERT_EQ(lseek(descriptor, offset, SEEK_SET), offset);
    const input_source on_disk{"input", descriptor, 0, nullptr, 0};
    stream = open_source_file(on_disk);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(c.check(stream), c.passes);
    std::fclose(stream);
    // This comes after the fclose of the source's stream, so it also shows that closing that
    // stream leaves the descriptor open.
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), offset);
    std::fclose(file);
  }
}

// open_input's source reads each byte of the file once and keeps it: a
// file rewritten and cut short after a read still gives what was read, at
// the size it had when opened, and memory is only about the bytes read.
TEST(InputSource, ReadsEachByteOnceAndKeepsIt) {
  char name[] = "/tmp/shadefix-source-XXXXXX";
  const int writer = mkstemp(name);
  ASSERT_GE(writer, 0);
  std::string bytes(2500000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(pwrite(writer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  input_source source = open_input(name, run_kept_cap(run_memory_limit()));
  ASSERT_GE(source.descriptor, 0);
  ASSERT_NE(source.kept, nullptr);
  EXPECT_EQ(source_bytes_kept(source), 0u);

  char got[16] = {};
  const size_t at = 1100000;
  ASSERT_EQ(read_source(source, at, got, sizeof got), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), bytes.substr(at, sizeof got));
  const uint64_t kept = source_bytes_kept(source);
  EXPECT_GE(kept, sizeof got);
  EXPECT_LE(kept, 64u << 10);
  ASSERT_EQ(read_source(source, at, got, sizeof got), sizeof got);
  EXPECT_EQ(source_bytes_kept(source), kept);

  // Read from the file's end back to its start, every read but the first
  // short of what an earlier one kept.
  input_source tail_first = open_input(name, run_kept_cap(run_memory_limit()));
  std::string backwards(bytes.size(), '\0');
  for (size_t end = bytes.size(); end > 0;) {
    const size_t start = end > 300000 ? end - 300000 : 0;
    ASSERT_EQ(read_source(tail_first, start, backwards.data() + start, end - start), end - start);
    end = start;
  }
  EXPECT_EQ(backwards, bytes);
  EXPECT_EQ(source_bytes_kept(tail_first), bytes.size());
  close_input(tail_first);

  // A mend's copy taken after the file was cut ends where the file now
  // does, and so does every read after it, of bytes kept before too.
  input_source copied = open_input(name, run_kept_cap(run_memory_limit()));
  ASSERT_EQ(read_source(copied, at, got, sizeof got), sizeof got);

  const std::string rewritten(bytes.size(), 'x');
  ASSERT_EQ(pwrite(writer, rewritten.data(), rewritten.size(), 0),
            static_cast<ssize_t>(rewritten.size()));
  ASSERT_EQ(ftruncate(writer, 10), 0);
  EXPECT_EQ(source_size(source), bytes.size());
  ASSERT_EQ(read_source(source, at, got, sizeof got), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), bytes.substr(at, sizeof got));
  // Bytes first read now find the file as it is: 10 bytes, and the source
  // ends there from then on, for bytes read before too, so that no read
  // finds a hole.
  EXPECT_EQ(read_source(source, 0, got, sizeof got), 10u);
  EXPECT_EQ(std::string(got, 10), std::string(10, 'x'));
  EXPECT_EQ(read_source(source, 2400000, got, sizeof got), 0u);
  EXPECT_EQ(read_source(source, at, got, sizeof got), 0u);
  EXPECT_EQ(copy_source(source, 5, got, sizeof got), 5u);
  EXPECT_EQ(source_bytes_kept(source), kept + 10);
  EXPECT_EQ(lseek(source.descriptor, 0, SEEK_CUR), 0);

  EXPECT_EQ(copy_source(copied, 0, got, sizeof got), 10u);
  EXPECT_EQ(read_source(copied, at, got, sizeof got), 0u);
  EXPECT_EQ(read_source(copied, 0, got, sizeof got), 10u);
  EXPECT_EQ(std::string(got, 10), std::string(10, 'x'));
  close_input(copied);

  // Released after the decoder's read: nothing is kept, nothing more read.
  release_kept_blocks(source);
  EXPECT_EQ(source_bytes_kept(source), 0u);
  EXPECT_EQ(read_source(source, at, got, sizeof got), 0u);
  close_input(source);
  close(writer);
  unlink(name);
}

// Bytes far apart in a file (a sparse one, far larger than what the source
// may keep) cost about themselves, and every one of them is read.
TEST(InputSource, ScatteredReadsKeepAboutTheBytesRead) {
  char name[] = "/tmp/shadefix-source-XXXXXX";
  const int writer = mkstemp(name);
  ASSERT_GE(writer, 0);
  constexpr uint64_t apart = uint64_t{1} << 30;
  constexpr int count = 4000;
  for (int i = 0; i < count; ++i) {
    const char byte = static_cast<char>(i % 251 + 1);
    ASSERT_EQ(pwrite(writer, &byte, 1, static_cast<off_t>(i * apart)), 1);
  }
  input_source source = open_input(name, run_kept_cap(run_memory_limit()));
  ASSERT_NE(source.kept, nullptr);
  for (int i = 0; i < count; ++i) {
    char byte = 0;
    ASSERT_EQ(read_source(source, i * apart, &byte, 1), 1u) << i;
    EXPECT_EQ(byte, static_cast<char>(i % 251 + 1));
  }
  EXPECT_LE(source_bytes_kept(source), uint64_t{count} * (16u << 10));
  close_input(source);
  close(writer);
  unlink(name);
}

// Seeks as on a file: to any offset from 0 on, past the end too, where
// reads find nothing; never before the start.
TEST(SourceFile, SeeksAndReadsAsAFileDoes) {
  const std::string bytes = "0123456789";
  const input_source source =
      memory_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::FILE* stream = open_source_file(source);
  ASSERT_NE(stream, nullptr);
  char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, 3, stream), 3u);
  EXPECT_EQ(std::string(got, 3), "012");
  EXPECT_EQ(std::ftell(stream), 3);
  EXPECT_EQ(std::fseek(stream, -2, SEEK_END), 0);
  EXPECT_EQ(std::ftell(stream), 8);
  // Four bytes are asked for and two are left. The short read sets the stream's end-of-file mark,
  // which the seek after it has to clear.
  EXPECT_EQ(std::fread(got, 1, 4, stream), 2u);
  EXPECT_EQ(std::string(got, 2), "89");
  EXPECT_EQ(std::fseek(stream, 4, SEEK_SET), 0);
  // A relative seek counts from where the caller is, 4, and not from how far the stream has read
  // ahead into its buffer: 4 + 1 = 5.
  EXPECT_EQ(std::fseek(stream, 1, SEEK_CUR), 0);
  EXPECT_EQ(std::fgetc(stream), '5');
  EXPECT_EQ(std::fseek(stream, 20, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(stream), EOF);
  EXPECT_NE(std::fseek(stream, -1, SEEK_SET), 0);
  // Eleven back from the end of ten bytes is -1, so the refusal must rest on the resulting offset
  // and not on the sign of the number passed.
  EXPECT_NE(std::fseek(stream, -11, SEEK_END), 0);
  // The refused seeks leave the stream usable: it can go back to the start and read on.
  EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(stream), '0');
  std::fclose(stream);
}

}  // namespace

namespace {

// Copies by iterators, so null bytes survive. The mending functions work on a vector because they
// change it in place, and its length too.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The stream lies directly over the vector's bytes. It is opened for reading, so the cast removes
// const for fmemopen's signature and nothing is written.
bool needs_mend(const std::vector<uint8_t>& bytes) {
  std::FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  const bool needs = tiff_needs_mend(file);
  std::fclose(file);
  return needs;
}

// The memory handle reads the caller's bytes, and the loaded bitmap holds its own pixels, so the
// handle can be closed before returning. A file FreeImage cannot load gives a null pointer, which
// the callers test for.
bitmap_ptr decoded(const std::vector<uint8_t>& bytes) {
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<uint8_t*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()));
  bitmap_ptr bitmap(FreeImage_LoadFromMemory(FIF_TIFF, memory, 0));
  FreeImage_CloseMemory(memory);
  return bitmap;
}

// Takes one byte a pixel, so it suits 8-bit images. Rows are cut at the width because FreeImage
// pads each to a multiple of 4 bytes, and the padding could differ between images that are equal.
std::string pixels_of(FIBITMAP* bitmap) {
  std::string pixels;
  for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y)
    pixels.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(bitmap, y)),
                  FreeImage_GetWidth(bitmap));
  return pixels;
}

// Pillow's grey TIFF gains the tag and nothing else changes: the bytes up to
// its end but the header's offset, and the pixels FreeImage gives for the
// file libtiff's own tiffset mends so.
TEST(TiffMend, AddsTheSamplesPerPixelThatPillowLeavesOut) {
  const std::vector<uint8_t> pillow = bytes_of(real_file("pillow-grey-lzw.tif"));
  ASSERT_TRUE(needs_mend(pillow));
  // The mending works in place, so the original is kept aside for the comparison byte by byte.
  std::vector<uint8_t> mended = pillow;
  ASSERT_TRUE(mend_tiff(mended));
  EXPECT_FALSE(needs_mend(mended));
  ASSERT_GT(mended.size(), pillow.size());
  // Bytes 4 to 7 hold the offset of the first directory, which has to change because the mended
  // directory is written behind the old end of the file.
  for (size_t i = 0; i < pillow.size(); ++i)
    if (i < 4 || i >= 8) {
      EXPECT_EQ(mended[i], pillow[i]) << "byte " << i;
    }
  bitmap_ptr ours = decoded(mended);
  bitmap_ptr theirs = decoded(bytes_of(real_file("pillow-grey-lzw-tiffset.tif")));
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(FreeImage_GetBPP(ours.get()), 8u);
  // Two images mended by different means could both be wrong in the same way, so the known value
  // below is checked as well.
  EXPECT_EQ(pixels_of(ours.get()), pixels_of(theirs.get()));
  BYTE value = 0;
  // FreeImage counts rows from the bottom, and the image is 30 rows high, so row r from the top is
  // 29 - r.
  FreeImage_GetPixelIndex(ours.get(), 3, 29 - 2, &value);  // row 2 from the top
  // The file's pixels follow (x * 7 + y * 13) % 256 with y from the top: 21 + 26 = 47 here.
  EXPECT_EQ(value, (3 * 7 + 2 * 13) % 256);
}

TEST(TiffMend, MendsEveryPageAndLeavesOutUnsafeIptc) {
  for (const char* name : {"pillow-grey-pages.tif", "tifffile-iptc-le.tif", "tifffile-iptc-be.tif"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = bytes_of(real_file(name));
    // Makes sure the file is one that needs mending, or the expectations after it would hold
    // without any work done.
    ASSERT_TRUE(needs_mend(bytes));
    ASSERT_TRUE(mend_tiff(bytes));
    EXPECT_FALSE(needs_mend(bytes));
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_TRUE(tiff_names_samples_per_pixel(file));
    // The first check leaves the stream wherever it stopped reading, and the second has to begin
    // at the header.
    std::rewind(file);
    EXPECT_TRUE(tiff_iptc_records_read_within(file));
    std::fclose(file);
    bitmap_ptr bitmap = decoded(bytes);
    ASSERT_NE(bitmap, nullptr);
    BYTE value = 0;
    // Column 5 of row 4 from the top should be 35 + 52 = 87. The earlier checks look at the tags;
    // this one shows that the strips are still found and decoded.
    FreeImage_GetPixelIndex(bitmap.get(), 5, 29 - 4, &value);
    EXPECT_EQ(value, (5 * 7 + 4 * 13) % 256);
  }
  // IPTC padded to a whole word is read within its bytes.
  EXPECT_FALSE(needs_mend(bytes_of(real_file("tifffile-iptc-le-padded.tif"))));
  // FreeImage writes the SamplesPerPixel tag itself, and this file has no IPTC, so neither reason
  // to mend applies.
  EXPECT_FALSE(needs_mend(bytes_of(grey_file(FIF_TIFF))));
}

// Each run that passes an int becomes the digit the reader's wrapping
// arithmetic makes of it: zero for 1 and 32 zeros (10^32 is a multiple of
// 2^32), not zero for the others.
TEST(PnmMend, ShortensRunsOfDigitsThatWouldOverflow) {
  const std::string zeros(32, '0');
  // The long number in the comment must come through unchanged, as the reader skips it. Of the
  // three samples, 11010101010 leaves 2420166418 modulo 2^32 and so becomes 1, the 1 with its
  // zeros becomes 0, and the last fits and stays.
  std::vector<uint8_t> bytes = bytes_of("P1\n3 1\n# 99999999999\n11010101010 1" + zeros + " 1\n");
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  EXPECT_TRUE(pnm_needs_mend(file));
  // Closed before the mending, which shortens the vector that this stream was reading from.
  std::fclose(file);
  mend_pnm(bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "P1\n3 1\n# 99999999999\n1 0 1\n");
  // Single digits give nothing to shorten, so a plain bitmap is reported as needing no mend.
  const std::vector<uint8_t> plain = bytes_of("P1\n3 1\n0 1 0\n");
  file = fmemopen(const_cast<uint8_t*>(plain.data()), plain.size(), "rb");
  EXPECT_FALSE(pnm_needs_mend(file));
  std::fclose(file);
}

}  // namespace
