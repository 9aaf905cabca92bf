#include "testing/handmade_seeds.h"

#include <cstdint>
#include <string>
#include <vector>

#include "testing/byte_strings.h"

namespace {

// A grey ramp of `count` bytes, so that no seed is flat.
std::string ramp(size_t count, unsigned step = 7) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * step) & 0xFF);
  return bytes;
}

std::string grey_palette_rgb() {
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i));
  return palette;
}

// Dr. Halo: width, height, a reserved long, then run-length rows, each
// closed by a zero count and two filler bytes.
std::string cut_image() {
  const unsigned width = 12, height = 6;
  std::string bytes = le16(width) + le16(height) + le32(0);
  for (unsigned y = 0; y < height; ++y) {
    bytes += static_cast<char>(0x80 | 4);  // a run of 4
    bytes += static_cast<char>(y * 40);
    bytes += static_cast<char>(width - 4);  // then literal bytes
    bytes += ramp(width - 4, 11 + y);
    if (y + 1 < height) bytes += std::string(3, '\0');
  }
  return bytes;
}

// Amiga IFF, chunky ("PBM ") 8-bit with a grey colour map, uncompressed.
std::string iff_image() {
  const unsigned width = 16, height = 6;  // rows are even in length
  const std::string bmhd = be16(width) + be16(height) + be16(0) + be16(0) +
                           std::string{8, 0, 0, 0} + be16(0) + std::string{1, 1} + be16(width) +
                           be16(height);
  const std::string cmap = grey_palette_rgb();
  const std::string body = ramp(width * height, 5);
  const std::string form = std::string("PBM ") + "BMHD" + be32(20) + bmhd + "CMAP" +
                           be32(static_cast<uint32_t>(cmap.size())) + cmap + "BODY" +
                           be32(static_cast<uint32_t>(body.size())) + body;
  return "FORM" + be32(static_cast<uint32_t>(form.size())) + form;
}

// Commodore 64 Koala Painter: load address, bitmap, screen and colour RAM,
// background colour; always 320 x 200.
std::string koala_image() { return std::string("\x00\x60", 2) + ramp(10001, 13); }

// Kodak Photo CD: the 768 x 512 base image as luma rows in pairs followed by
// their chroma, at its fixed place in the file.
std::string pcd_image() {
  const size_t base_at = 0x30000, width = 768, height = 512;
  return std::string(base_at, '\0') + ramp(width * height * 3 / 2, 3);
}

// ZSoft PCX version 5, one 8-bit plane, run-length rows, then the 256-entry
// palette.
std::string pcx_image() {
  const unsigned width = 10, height = 4;
  std::string header = std::string{0x0A, 5, 1, 8} + le16(0) + le16(0) + le16(width - 1) +
                       le16(height - 1) + le16(72) + le16(72) + std::string(48, '\0');
  header += std::string{0, 1} + le16(width) + le16(1) + std::string(58, '\0');
  std::string pixels;
  for (unsigned y = 0; y < height; ++y) {
    pixels += std::string{static_cast<char>(0xC0 | 6), static_cast<char>(y * 60)};
    for (unsigned x = 6; x < width; ++x) {
      pixels += static_cast<char>(0xC1);  // a run of one, so any byte can follow
      pixels += static_cast<char>(x * 20 + y);
    }
  }
  return header + pixels + '\x0C' + grey_palette_rgb();
}

// Macintosh PICT version 2: the empty 512-byte header, the picture frame,
// the version and header opcodes, then a 1-bit bitmap (opcode 0x90) of
// PackBits rows, each one run of eight bytes.
std::string pict_image() {
  const unsigned width = 64, height = 6, row_bytes = 8;
  auto rect = [](unsigned top, unsigned left, unsigned bottom, unsigned right) {
    return be16(top) + be16(left) + be16(bottom) + be16(right);
  };
  std::string bytes = std::string(512, '\0') + be16(0) + rect(0, 0, height, width);
  bytes += std::string("\x00\x11\x02\xFF", 4) + be16(0x0C00) + be16(0xFFFE) + be16(0) +
           be32(0x480000) + be32(0x480000) + rect(0, 0, height, width) + be32(0);
  bytes += be16(0x0090) + be16(row_bytes) + rect(0, 0, height, width) + rect(0, 0, height, width) +
           rect(0, 0, height, width) + be16(0);
  for (unsigned y = 0; y < height; ++y)
    bytes += std::string{2, static_cast<char>(1 - static_cast<int>(row_bytes)),
                         static_cast<char>(0x3C ^ y)};
  return bytes + be16(0x00FF);
}

// Sun raster: 8 bits with a grey colour map, standard (unencoded) type. The
// map has 255 entries: FreeImage's reader refuses a full one of 256.
std::string ras_image() {
  const unsigned width = 8, height = 5;
  std::string map;
  for (int channel = 0; channel < 3; ++channel)
    for (int i = 0; i < 255; ++i) map += static_cast<char>(i);
  return be32(0x59A66A95) + be32(width) + be32(height) + be32(8) + be32(width * height) + be32(1) +
         be32(1) + be32(static_cast<uint32_t>(map.size())) + map + ramp(width * height, 9);
}

// Olympus ORF: a TIFF directory behind Olympus's signature, holding an
// uncompressed 16-bit sensor image and the camera's make and model.
std::string orf_image() {
  const unsigned width = 64, height = 48;
  struct entry {
    unsigned tag, type;
    uint32_t count, value;
  };
  const std::string make = std::string("OLYMPUS") + '\0';
  const std::string model = std::string("E-1") + '\0';
  const uint32_t entries = 12;
  const uint32_t directory_at = 8;
  const uint32_t strings_at = directory_at + 2 + entries * 12 + 4;
  const uint32_t model_at = strings_at + static_cast<uint32_t>(make.size());
  const uint32_t pixels_at = model_at + static_cast<uint32_t>(model.size()) + 4;
  const uint32_t pixel_bytes = width * height * 2;
  const entry table[] = {
      {254, 4, 1, 0},
      {256, 4, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 16},
      {259, 3, 1, 1},
      {262, 3, 1, 32803},
      {271, 2, static_cast<uint32_t>(make.size()), strings_at},
      {272, 2, static_cast<uint32_t>(model.size()), model_at},
      {273, 4, 1, pixels_at},
      {277, 3, 1, 1},
      {278, 4, 1, height},
      {279, 4, 1, pixel_bytes},
  };
  std::string bytes = std::string("IIRO", 4) + le32(directory_at) + le16(entries);
  for (const entry& e : table) bytes += le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value);
  bytes += le32(0) + make + model + le32(0);
  std::string pixels;
  for (unsigned i = 0; i < width * height; ++i) pixels += le16((i * 37) & 0xFFF);
  return bytes + pixels;
}

// DirectDraw surface: one uncompressed 32-bit BGRA level.
std::string dds_image() {
  const unsigned width = 8, height = 4;
  std::string header = "DDS " + le32(124) + le32(0x100F) + le32(height) + le32(width) +
                       le32(width * 4) + le32(0) + le32(1) + std::string(44, '\0');
  header += le32(32) + le32(0x41) + le32(0) + le32(32) + le32(0x00FF0000) + le32(0x0000FF00) +
            le32(0x000000FF) + le32(0xFF000000);
  header += le32(0x1000) + le32(0) + le32(0) + le32(0) + le32(0);
  return header + ramp(width * height * 4, 3);
}

// SGI image: one 8-bit channel stored verbatim, rows bottom up.
std::string sgi_image() {
  const unsigned width = 9, height = 4;
  const std::string header = be16(474) + std::string{0, 1} + be16(2) + be16(width) + be16(height) +
                             be16(1) + be32(0) + be32(255);
  return header + std::string(512 - header.size(), '\0') + ramp(width * height, 17);
}

std::string xbm_image() {
  return "#define seed_width 12\n#define seed_height 3\nstatic char seed_bits[] = {\n"
         "0x01, 0x0f, 0x7e, 0x08, 0xff, 0x03 };\n";
}

// OS/2 bitmap, version 1: a 12-byte header and a palette of 3-byte entries.
std::string os2_bmp_image() {
  const unsigned width = 6, height = 3, row = 8;  // rows padded to 4 bytes
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i));
  const uint32_t pixels_at = 14 + 12 + static_cast<uint32_t>(palette.size());
  return "BM" + le32(pixels_at + row * height) + le32(0) + le32(pixels_at) + le32(12) +
         le16(width) + le16(height) + le16(1) + le16(8) + palette + ramp(row * height, 21);
}

// Windows bitmap of 4 bits a pixel, run-length encoded (RLE4): per row a
// run, a literal run and an end of line, then the end of the bitmap.
std::string rle4_bmp_image() {
  const unsigned width = 8, height = 2;
  std::string palette;
  for (int i = 0; i < 16; ++i) palette += std::string(3, static_cast<char>(i * 17)) + '\0';
  std::string pixels;
  for (unsigned y = 0; y < height; ++y)
    pixels += std::string{4, static_cast<char>(0x12 + y), 0, 4, 0x34, 0x56, 0, 0};
  pixels += std::string{0, 1};
  const uint32_t pixels_at = 14 + 40 + static_cast<uint32_t>(palette.size());
  return "BM" + le32(pixels_at + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(pixels_at) +
         le32(40) + le32(width) + le32(height) + le16(1) + le16(4) + le32(2) +
         le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(16) + le32(0) +
         palette + pixels;
}

}  // namespace

std::string mng_from_png(const std::string& png, unsigned width, unsigned height) {
  const std::string mhdr =
      be32(width) + be32(height) + be32(1) + be32(0) + be32(0) + be32(0) + be32(1);
  return std::string("\x8AMNG\r\n\x1A\n", 8) + png_chunk("MHDR", mhdr) + png.substr(8) +
         png_chunk("MEND", "");
}

std::vector<handmade_seed> handmade_seeds() {
  return {
      {"CUT", FIF_CUT, cut_image()},           {"IFF", FIF_IFF, iff_image()},
      {"KOALA", FIF_KOALA, koala_image()},     {"PCD", FIF_PCD, pcd_image()},
      {"PCX", FIF_PCX, pcx_image()},           {"PICT", FIF_PICT, pict_image()},
      {"RAS", FIF_RAS, ras_image()},           {"ORF", FIF_RAW, orf_image()},
      {"DDS", FIF_DDS, dds_image()},           {"SGI", FIF_SGI, sgi_image()},
      {"XBM", FIF_XBM, xbm_image()},           {"BMP-os2", FIF_BMP, os2_bmp_image()},
      {"BMP-rle4", FIF_BMP, rle4_bmp_image()},
  };
}
