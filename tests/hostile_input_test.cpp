// Broken, hostile and awkward inputs: each ends with a clear message and the
// right exit status, and leaves the working directory as it was, including
// an earlier "filtered.tif", with no temporary file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "correction/correction.h"
#include "testing/byte_strings.h"
#include "testing/encoded.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

const std::string earlier_result = "an earlier result, which must survive";

uint8_t gradient(unsigned x, unsigned y) { return static_cast<uint8_t>(30 + 4 * x + 3 * y); }

std::string encoded(FREE_IMAGE_FORMAT format, int flags = 0) {
  bitmap_ptr image = make_grey(40, 30, gradient);
  std::string bytes = ::encoded(image.get(), format, flags);
  if (bytes.empty()) throw std::runtime_error("could not encode a fixture");
  return bytes;
}

std::string truncated(FREE_IMAGE_FORMAT format, int flags = 0) {
  const std::string whole = encoded(format, flags);
  return whole.substr(0, whole.size() / 2);
}

std::string cut_in_scan_jpeg() {
  const std::string whole = encoded(FIF_JPEG);
  return whole.substr(0, whole.size() * 3 / 4);
}

// Every byte of the second half of the file inverted: headers intact, pixel
// data (and whatever follows it) garbage.
std::string corrupted(FREE_IMAGE_FORMAT format, int flags = 0) {
  std::string bytes = encoded(format, flags);
  for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

std::string big_endian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string little_endian(uint32_t value, int bytes = 4) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
  return text;
}

// Well-formed up to the first pixel data, claiming width x height 8-bit grey.
std::string png_claiming(uint32_t width, uint32_t height) {
  const std::string header =
      big_endian(width) + big_endian(height) + std::string("\x08\0\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
         png_chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) + png_chunk("IEND", "");
}

// Without the optional SamplesPerPixel tag when `names_samples` is false;
// at `dots_per_inch` both ways when that is not 0.
std::string tiff_claiming(uint32_t width, uint32_t height, bool names_samples = true,
                          uint32_t dots_per_inch = 0) {
  // Little-endian header, then one directory of nine (or eight, or three
  // more) entries at offset 8, then the resolution's rational.
  const uint16_t entries = (names_samples ? 9 : 8) + (dots_per_inch != 0 ? 3 : 0);
  std::string bytes = std::string("II*\0", 4) + little_endian(8) + little_endian(entries, 2);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    bytes +=
        little_endian(tag, 2) + little_endian(type, 2) + little_endian(1) + little_endian(value);
  };
  constexpr uint16_t short_type = 3, long_type = 4;
  const uint32_t rational_at = 8 + 2 + entries * 12 + 4;
  const uint32_t pixels_at = rational_at + (dots_per_inch != 0 ? 8 : 0);
  entry(256, long_type, width);      // ImageWidth
  entry(257, long_type, height);     // ImageLength
  entry(258, short_type, 8);         // BitsPerSample
  entry(259, short_type, 1);         // Compression: none
  entry(262, short_type, 1);         // Photometric: black is zero
  entry(273, long_type, pixels_at);  // StripOffsets
  if (names_samples) entry(277, short_type, 1);  // SamplesPerPixel
  entry(278, long_type, height);     // RowsPerStrip
  entry(279, long_type, 16);         // StripByteCounts
  if (dots_per_inch != 0) {
    constexpr uint16_t rational_type = 5;
    entry(282, rational_type, rational_at);  // XResolution
    entry(283, rational_type, rational_at);  // YResolution
    entry(296, short_type, 2);               // ResolutionUnit: inch
  }
  bytes += little_endian(0);
  if (dots_per_inch != 0) bytes += little_endian(dots_per_inch) + little_endian(1);
  return bytes + std::string(16, '\x40');
}

// A 4 x 4 grey TIFF whose first directory points (tag 330) at a
// sub-directory, a 4 x 4 grey image at `dots_per_inch`: the thumbnail
// FreeImage's reader loads from such files.
std::string tiff_with_sub_directory(uint32_t dots_per_inch) {
  std::string bytes = std::string("II*\0", 4) + little_endian(8);
  const uint32_t main_at = 8, sub_at = main_at + 2 + 10 * 12 + 4;
  const uint32_t rational_at = sub_at + 2 + 12 * 12 + 4, pixels_at = rational_at + 8;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    bytes +=
        little_endian(tag, 2) + little_endian(type, 2) + little_endian(1) + little_endian(value);
  };
  auto image = [&](bool with_sub) {
    entry(256, 4, 4);
    entry(257, 4, 4);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, pixels_at);
    entry(277, 3, 1);
    entry(278, 4, 4);
    entry(279, 4, 16);
    if (with_sub) {
      entry(330, 4, sub_at);
    } else {
      entry(282, 5, rational_at);
      entry(283, 5, rational_at);
      entry(296, 3, 2);
    }
    bytes += little_endian(0);
  };
  bytes += little_endian(10, 2);
  image(true);
  bytes += little_endian(12, 2);
  image(false);
  return bytes + little_endian(dots_per_inch) + little_endian(1) + std::string(16, '\x40');
}

// A 4 x 1 grey TIFF with an empty XMP packet (tag 700) after a private tag
// out of order, which makes libtiff keep the packet with no bytes at all.
std::string tiff_with_empty_tag(uint32_t tag, uint32_t tag_type) {
  const uint32_t entries = 11, pixels_at = 8 + 2 + entries * 12 + 4;
  const uint32_t tags[][4] = {{256, 4, 1, 4},   {257, 4, 1, 1}, {258, 3, 1, 8},
                              {259, 3, 1, 1},   {262, 3, 1, 1}, {273, 4, 1, pixels_at},
                              {277, 3, 1, 1},   {278, 4, 1, 1}, {279, 4, 1, 4},
                              {21248, 3, 1, 1}, {tag, tag_type, 0, 0}};
  std::string bytes = std::string("II*\0", 4) + little_endian(8) + little_endian(entries, 2);
  for (const auto& tag : tags)
    bytes += little_endian(tag[0], 2) + little_endian(tag[1], 2) + little_endian(tag[2]) +
             little_endian(tag[3]);
  return bytes + little_endian(0) + std::string(4, '\x40');
}

std::string tiff_with_empty_xmp() { return tiff_with_empty_tag(700, 1); }
// The same with an empty ICC profile (tag 34675) instead, found by the
// pipeline fuzz target: FreeImage copies it into its metadata from a null
// pointer.
std::string tiff_with_empty_icc_profile() { return tiff_with_empty_tag(34675, 7); }

// A grey TIFF whose Exif directory holds a text tag of no characters (tag
// 512), found by fuzzing: FreeImage copies it into its metadata from a null
// pointer.
std::string tiff_with_empty_exif_text() {
  const uint32_t entries = 11, exif_at = 8 + 2 + entries * 12 + 4, pixels_at = exif_at + 2 + 12 + 4;
  const uint32_t tags[][4] = {{256, 4, 1, 4},   {257, 4, 1, 1}, {258, 3, 1, 8},
                              {259, 3, 1, 1},   {262, 3, 1, 1}, {273, 4, 1, pixels_at},
                              {277, 3, 1, 1},   {278, 4, 1, 1}, {279, 4, 1, 4},
                              {21248, 3, 1, 1}, {34665, 4, 1, exif_at}};
  std::string bytes = std::string("II*\0", 4) + little_endian(8) + little_endian(entries, 2);
  for (const auto& tag : tags)
    bytes += little_endian(tag[0], 2) + little_endian(tag[1], 2) + little_endian(tag[2]) +
             little_endian(tag[3]);
  bytes += little_endian(0) + little_endian(1, 2) + little_endian(512, 2) + little_endian(2, 2) +
           little_endian(0) + little_endian(0) + little_endian(0);
  return bytes + std::string(4, '\x40');
}

std::string bmp_claiming(int32_t width, int32_t height) {
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i)) + '\0';
  const uint32_t pixels_at = 14 + 40 + 1024;
  return "BM" + little_endian(pixels_at + 16) + little_endian(0) + little_endian(pixels_at) +
         little_endian(40) + little_endian(static_cast<uint32_t>(width)) +
         little_endian(static_cast<uint32_t>(height)) + little_endian(1, 2) + little_endian(8, 2) +
         little_endian(0) + little_endian(0) + little_endian(2835) + little_endian(2835) +
         little_endian(256) + little_endian(0) + palette + std::string(16, '\x40');
}

// A real GIF whose screen and image descriptor are made to claim the size.
std::string gif_claiming(uint16_t width, uint16_t height) {
  std::string bytes = encoded(FIF_GIF);
  const std::string size = little_endian(width, 2) + little_endian(height, 2);
  bytes.replace(6, 4, size);
  // Past the global palette, if any, skip extension blocks to the first
  // image descriptor.
  const auto screen_flags = static_cast<uint8_t>(bytes.at(10));
  size_t at = 13 + ((screen_flags & 0x80) != 0 ? 3u << ((screen_flags & 7) + 1) : 0u);
  while (bytes.at(at) == '!') {
    at += 2;
    while (bytes.at(at) != 0) at += 1 + static_cast<uint8_t>(bytes[at]);
    ++at;
  }
  bytes.replace(at + 5, 4, size);
  return bytes;
}

std::string big_endian16(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string sgi_claiming(uint16_t width, uint16_t height) {
  // Magic, verbatim storage, 1 byte per channel, 3 dimensions, 1 channel,
  // then the value range and padding to the 512-byte header.
  const std::string header = big_endian16(474) + std::string("\0\x01", 2) + big_endian16(3) +
                             big_endian16(width) + big_endian16(height) + big_endian16(1) +
                             big_endian(0) + big_endian(255);
  return header + std::string(512 - header.size(), '\0') + std::string(64, '\x40');
}

std::string dds_claiming(uint32_t width, uint32_t height) {
  const std::string header = "DDS " + little_endian(124) + little_endian(0x100F) +
                             little_endian(height) + little_endian(width);
  return header + std::string(128 - header.size(), '\0') + std::string(64, '\x40');
}

// An input the pipeline fuzz target found: an OpenEXR header whose
// attribute sizes keep its reader allocating and reading for ever.
const std::string endless_exr_header = std::string(
    "\x76\x2f\x31\x01\x02\x00\x00\x00\x63\x68\x61\x6e\x6e\x65\x6c\x73\x00\x63"
    "\x68\x6c\x69\x73\x74\x00\x13\x00\x00\x00\x59\x00\x01\x00\x00\x00\x00\x00"
    "\x00\x01\x01\x00\x00\x00\x01\x00\x00\x00\x00\x63\x6f\x6d\x70\x72\x65\x73"
    "\x73\xfb\x00\x6e\x00\x63\x6f\x6d\x70\x72\x65\x73\x73\x69\x6f\x6e\x00\x01"
    "\x00\x00\x00\x04\x64\x61\x74\x61\x57\x69\x6e\x64\x6f\x77\x00\x62\x6f\x78"
    "\x34\x69\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x64\x69\x73\x70\x6c\x61\x79\x57\x69\x6e\x64\x6f\x77"
    "\x00\x62\x6f\x78\x32\x69\x00\x0f\xff\xf6\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x69\x6e\x65\x4f\x72\x64\x65\x72"
    "\x00\x6c\x69\x6e\x65\x4f\x72\x64\x65\x72\x00\x01\x00\x00\x00\x00\x70\x69"
    "\x78\x65\x6c\x41\x73\x70\x65\x63\x74\x52\x61\x74\x69\x6f\x00\x66\x6c\x6f"
    "\x61\x74\x00\x04\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x7c",
    214);

// An input the pipeline fuzz target found: an icon whose bitmap is larger
// than its directory entry says, which makes FreeImage's reader write past
// the end of a heap buffer.
const std::string overflowing_icon = std::string(
    "\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x08\x00\x68\x05\x00\x00"
    "\x16\x00\x00\x00\x28\x00\x00\x00\x10\x00\x00\x00\x20\x00\x00\x00\x01\x00"
    "\xf9\x00\x00\x00\x00\x00\x00\x09\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00"
    "\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01\x01\x01\x00\x02\x02"
    "\x02\x00\x03\x03\x03\x00\x04\x04\x04\x00\x05\x19\x19\x00\x1a\x1a\x1a\x00"
    "\x1b\x1b\x1b\x00\x1c\x1c\x1c\x00\x1d\x1d\x1d\x00\x1e\x1e\x1e\x00\x1f\x1f"
    "\x1f\x00\x20\x20\x20\x00\x21\x21\x21\x00\x22\x22\x22\x00\x23\x23\x23\x00"
    "\x24\x24\x24\x00\x25\x25\x25\x00\x26\x26\x26\x00\x27\x27\x27\x00\x28\x28"
    "\x28\x00\x29\x29\x29\x00\x2a\x2a\x2a\x00\x2b\x2b\x2b\x00\x2c\x2c\x2c\x00"
    "\x2d\x2d\x2d\x00\x2e\x2e\x2e\x00\x2f\x2f\x2f\x00\x30\x30\x30\x00\x31\x31"
    "\x31\x00\x32\x32\x50\x63\x33\x33\x33\x00\x34\x34\x34\x00\x35\x35\x35\x00"
    "\x36\x36\x36\x00\x37\x37\x37\x00\x38\x38\x38\x00\x39\x39\x39\x00\x3a\x3a"
    "\x3a\x00\x3b\x3b\x3b\x00\x3c\x3c\x3c\x00\x3d\x3d\x3d\x00\x3e\x3e\x3e\x00"
    "\x3f\x3f\x3f\x00\x40\x40\x40\x00\x41\x41\x41\x00\x42\x42\x42\x00\x43\x43"
    "\x43\x00\x44\x44\x44\x00\x45\x45\x45\x00\x46\x46\x46\x00\x47\x47\x47\x00"
    "\x48\x48\x48\x00\x49\x49\x49\x00\x05\x05\x00\x06\x06\x06\x00\x07\x07\x07"
    "\x00\x08\x08\x08\x00\x09\x09\x09\x00\x0a\x0a\x0a\x00\x0b\x0b\x0b\x00\x0c"
    "\x0c\x0c\x00\x0d\x0d\x0d\x00\x0e\x0e\x0e\x00\x0f\x0f\x0f\x00\x10\x10\x10"
    "\x00\x11\x11\x11\x00\x12\x12\x12\x00\x13\x13\x13\x00\x14\x14\x14\x00\x15"
    "\x15\x15\x00\x16\x16\x16\x00\x17\x17\x17\x00\x18\x18\x18\x00\x19\x19\x19"
    "\x00\x1a\x1a\x1a\x00\x1b\x1b\x1b\x00\x1c\x1c\x1c\x00\x1d\x1d\x1d\x00\x1e"
    "\x1e\x1e\x00\x1f\x1f\x1f\x00\x20\x20\x20\x00\x21\x21\x21\x00\x22\x22\x22"
    "\x00\x23\x23\x23\x00\x24\x24\x24\x00\x25\x25\x25\x00\x26\x26\x26\x00\x27"
    "\x27\x27\x00\x28\x28\x28\x00\x29\x29\x29\x00\x2a\x2a\x2a\x00\x2b\x2b\x2b"
    "\x00\x2c\x2c\x2c\x00\x2d\x2d\x2d\x00\x2e\x2e\x2e\x00\x2f\x2f\x2f\x00\x30"
    "\x30\x30\x00\x31\x31\x31\x00\x32\x32\x50\x63\x33\x33\x33\x00\x34\x34\x34"
    "\x00\x35\x35\x35\x00\x36\x36\x36\x00\x37\x37\x37\x00\x38\x38\x38\x00\x39"
    "\x39\x39\x00\x3a\x3a\x3a\x00\x3b\x3b\x3b\x00\x3c\x3c\x3c\x00\x3d\x3d\x3d"
    "\x00\x3e\x3e\x3e\x00\x3f\x3f\x3f\x00\x40\x40\x40\x00\x41\x41\x41\x00\x42"
    "\x42\x42\x00\x43\x43\x43\x00\x44\x44\x44\x00\x45\x45\x45\x00\x46\x46\x46"
    "\x00\x47\x47\x47\x00\x48\x48\x48\x00\x49\x49\x49\x00\x4a\x4a\x4a\x00\x4b"
    "\x4b\x4b\x00\x4c\x4c\x4c\x00\x4d\x4d\x4d\x00\x4e\x4e\x4e\x00\x4f\x4f\x4f"
    "\x00\x50\x50\x50\x00\x51\x51\x51\x00\x52\x52\x52\x00\x53\x53\x53\x00\x54"
    "\x54\x54\x00\x55\x55\x55\x00\x56\x56\x56\x00\x57\x57\x57\x00\x58\x58\x58"
    "\x00\x59\x59\x59\x00\x5a\x5a\x5a\x00\x5b\x5b\x5b\x00\x5c\x5c\x5c\x00\x5d"
    "\x5d\x5d\x00\x5e\x5e\x5e\x00\x5f\x5f\x5f\x00\x60\x60\x60\x00\x61\x61\x61"
    "\x00\x62\x62\x62\x00\x63\x63\x63\x00\x64\x64\x64\x00\x65\x65\x65\x00\x66"
    "\x66\x66\x00\x67\x67\x67\x00\x68\x68\x68\x00\x69\x69\x69\x00\x6a\x6a\x6a"
    "\x00\x6b\x6b\x6b\x00\x6c\x6c\x6c\x00\x6d\x6d\x6d\x00\x6e\x6e\x6e\x00\x6f"
    "\x6f\x6f\x00\x70\x70\x70\x00\x71\x71\x71\x00\x72\x72\x72\x00\x73\x73\x73"
    "\x00\x74\x74\x74\x00\x75\x75\x75\x00\x76\x76\x76\x00\x77\x77\x77\x00\x78"
    "\x78\x78\x00\x79\x79\x79\x00\x7a\x7a\x7a\x00\x7b\x7b\x7b\x00\x7c\x7c\x7c"
    "\x00\x7d\x7d\x7d\x00\x7e\x7e\x7e\x00\x7f\x7f\x7f\x00\x80\x80\x80\x00\x81"
    "\x81\x81\x00\x82\x82\x82\x00\x83\x83\x83\x00\x84\x84\x84\x00\x85\x85\x85"
    "\x00\x86\x86\x86\x00\x87\x87\x87\x00\x88\x88\x88\x00\x89\x89\x89\x00\x8a"
    "\x8a\x8a\x00\x8b\x8b\x8b\x00\x8c\x8c\x8c\x00\x8d\x8d\x8d\x00\x8e\x8e\x8e"
    "\x00\x8f\x8f\x8f\x00\x90\x90\x90\x00\x91\x91\x91\x00\x92\x92\x92\x00\x93"
    "\x93\x93\x00\x94\x94\x94\x00\x95\x95\x95\x00\x96\x96\x96\x00\x97\x97\x97"
    "\x00\x98\x98\x98\x00\x99\x99\x99\x00\x9a\x9a\x9a\x00\x9b\x9b\x9b\x00\x9c"
    "\x9c\x9c\x00\x9d\x9d\x9d\x00\x9e\x9e\x9e\x00\x9f\x9f\x9f\x00\xa0\xa0\xa0"
    "\x00\xa1\xa1\xa1\x00\xa2\xa2\xa2\x00\xa3\xa3\xa3\x00\xa4\xa4\xa4\x00\xa5"
    "\xa5\xa5\x00\xa6\xa6\xa6\x00\xa7\xa7\xa7\x00\xa8\xa8\xa8\x00\xa9\xa9\xa9"
    "\x00\xaa\xaa\xaa\x00\xab\xab\xab\x00\xac\xac\xac\x00\xad\xad\xad\x00\xae"
    "\xae\xae\x00\xaf\xaf\xaf\x00\xb0\xb0\xb0\x00\xb1\xb1\xb1\x00\xb2\xb2\xb2"
    "\x00\xb3\xb3\xb3\x00\xb4\xb4\xb4\x00\xb5\xb5\xb5\x00\xb6\xb6\xb6\x00\xb7"
    "\xb7\xb7\x00\xb8\xb8\xb8\x00\xb9\xb9\xb9\x00\xba\xba\xba\x00\xbb\xbb\xbb"
    "\x00\xbc\xbc\xbc\x00\xbd\xbd\xbd\x00\xbe\xbe\xbe\x00\xbf\xbf\xbf\x00\xc0"
    "\xc0\xc0\x00\xc1\xc1\xc1\x00\xc2\xc2\xc2\x00\xc3\xc3\xc3\x00\xc4\xc4\xc4"
    "\x00\xc5\xc5\xc5\x00\xc6\xc6\xc6\x00\xc7\xc7\xc7\x00\xc8\xc8\xc8\x00\xc9"
    "\xc9\xc9\x00\xca\xca\xca\x00\xcb\xcb\xcb\x00\xcc\xcc\xcc\x00\xcd\xcd\xcd"
    "\x00\xce\xce\xce\x00\xcf\xcf\xcf\x00\xd0\xd0\xd0\x00\xd1\xd1\xd1\x00\xd2"
    "\xd2\xd2\x00\xd3\xd3\xd3\x00\xd4\xd4\xd4\x00\xd5\xd5\xd5\x00\xd6\xd6\xd6"
    "\x00\xd7\xd7\xd7\x00\xd8\xd8\xd8\x00\xd9\xd9\xd9\x00\xda\xda\xda\x00\xdb"
    "\xdb\xdb\x00\xdc\xdc\xdc\x00\xdd\xdd\xdd\x00\xde\xde\xde\x00\xdf\xdf\xdf"
    "\x00\xe0\xe0\xe0\x00\xe1\xe1\xe1\x00\xe2\xe2\xe2\x00\xe3\xe3\xe3\x00\xe4"
    "\xe4\xe4\x00\xe5\xe5\xe5\x00\xe6\xe6\xe6\x00\xe7\xe7\xe7\x00\xe8\xe8\xe8"
    "\x00\xe9\xe9\xe9\x00\xea\xea\xea\x00\xeb\xeb\xeb\x00\xec\xec\xec\x00\xed"
    "\xed\xed\x00\xee\xee\xee\x00\xef\xef\xef\x00\xf0\xf0\xf0\x00\xf1\xf1\xf1"
    "\x00\xf2\xf2\xf2\x00\xf3\xf3\xf3\x00\xf4\xf4\xf4\x00\xf5\xf5\xf5\x00\xf6"
    "\xf6\xf6\x00\xf7\xf7\xf7\x00\xf8\xf8\xf8\x00\xf9\xf9\xf9\x00\xfa\xfa\xfa"
    "\x00\xfb\xfb\xfb\x00\xfc\xfc\xfc\x00\xfd\xfd\xfd\x00\xfe\xfe\xfe\x00\xff"
    "\xff\xff\x00\x00\x25\x4a\x6f\x95\xb8\xdf\x02\x2a\x4f\x70\x95\xbf\xe2\x05"
    "\x28\x5b\x80\xa5\xca\xee\x15\x38\x5f\x81\xaa\xcf\xf0\x14\x3f\x62\x85\xb6"
    "\xdb\x00\x25\x4b\x6e\x95\xb8\xdc\x01\x2a\x4f\x71\x94\xbf\xe2\x11\x36\x5b"
    "\x80\xa4\xcb\xee\x17\x3b\x5c\x81\xaa\xce\xf1\x14\x3f\x6c\x91\xb6\xdb\x01"
    "\x24\x4b\x6e\x96\xbb\xdc\x01\x2b\x4e\x71\x94\xc7\xec\x11\x36\x5a\x81\xa4"
    "\xcb\xed\x16\x3b\x5c\x80\xab\xce\xf1\x22\x47\x6c\x91\xb7\xda\x01\x24\x48"
    "\x6d\x96\xbb\xdd\x00\x2b\x4e\x7d\xa2\xc7\xec\x10\x37\x5a\x81\xa7\xc8\xed"
    "\x16\x47\xd8\x5d\x22\xfd\xab\x3a\x80\x6d\x90\xb7\xda\x02\x27\x48\x6d\x97"
    "\xba\xdd\x00\x33\x58\x7d\xa2\xc6\xed\x10\x37\x59\x82\xa7\xc8\xec\x17\x3a"
    "\x5d\x8e\xb3\xd8\xfd\x23\x46\x6d\x90\xb4\xd9\x02\x27\x49\x6c\x97\xba\xe9"
    "\x0e\x33\x58\x7c\xa3\xc6\xed\x13\x34\x59\x82\xa6\xc9\xec\x17\x44\x69\x8e"
    "\xb3\xd9\xfc\x23\x46\x6e\x93\xb4\xd9\x03\x26\x49\x6c\x9f\xc4\xe9\x0e\x32"
    "\x59\x7c\xa3\xc5\xee\x13\x34\x58\x83\xa6\xc9\xfa\x1f\x44\x69\x8f\xb2\xd9"
    "\xfc\x20\x45\x6e\x93\xb5\xd8\x03\x26\x55\x7a\x9f\xc4\xe8\x0f\x32\x59\x7f"
    "\xa0\xc5\xee\x12\x35\x58\x83\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    1601);

// An input the pipeline fuzz target found: a PSD file whose damaged sizes make FreeImage's reader
// copy with a negative length.
const std::string damaged_psd = std::string(
    "\x38\x42\x50\x53\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x00\x00\x6d\x00\x6d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x36\x38\x42"
    "\x49\x4d\x03\xed\x00\x00\x00\x00\x00\x10\x00\x48\x00\x00\x00\x01\x00\x01"
    "\x00\x48\x00\x00\x00\x01\x00\x01\x38\x42\x49\x4d\x03\xef\x00\x00\x00\x00"
    "\x00\x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x64\x00\x00\x00\x00"
    "\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6f\x4a\x25\x00",
    106);

// An input the pipeline fuzz target found: a TIFF with 48 samples of 1 bit
// per pixel, on which FreeImage's TIFF reader asserts and aborts.
const std::string absurd_samples_tiff = std::string(
    "\x49\x49\x2a\x00\x0c\x00\x00\x00\x80\x08\x00\x80\x11\x00\xfe\x00\x04\x00"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x02\x01\x03\x00"
    "\x01\x00\x00\x00\x01\x00\x00\x00\x03\x01\x03\x00\x01\x00\x00\x00\x04\x00"
    "\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x0a\x01\x03\x00"
    "\x01\x00\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00"
    "\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01\x03\x00"
    "\x01\x00\x00\x00\x30\x00\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x04\x00\x00\x00\x1a\x01\x05\x00"
    "\x01\x00\x00\x00\xde\x00\x00\x00\x1b\x01\x05\x00\x01\x00\x00\x00\xe6\x00"
    "\x00\x00\x1c\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x28\x01\x03\x00"
    "\x01\x00\x00\x00\x02\x00\x00\x00\x53\x01\x03\x00\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x48\x00\x00\x00\x01\x00\x00\x00\x48\x00\x00\x00"
    "\x01\x00\x00\x00",
    238);

// The input the pipeline fuzz target found: a pixel row shorter than the
// width makes FreeImage's XPM reader copy from past the row's buffer.
const std::string short_row_xpm =
    "/* XPM */\nst{\n/* \"3 1 1 2\",lo\n\"MM c #000000\",\n/* pixes */\n\" \"\n};\n";

// Found by the pipeline fuzz target: an image whose LZW code size (the byte
// after its descriptor) is 255, which FreeImage's GIF reader shifts by.
std::string gif_with_code_size_255() {
  std::string bytes = encoded(FIF_GIF);
  const auto screen_flags = static_cast<uint8_t>(bytes.at(10));
  size_t at = 13 + ((screen_flags & 0x80) != 0 ? 3u << ((screen_flags & 7) + 1) : 0u);
  while (bytes.at(at) == '!') {
    at += 2;
    while (bytes.at(at) != 0) at += 1 + static_cast<uint8_t>(bytes[at]);
    ++at;
  }
  const auto image_flags = static_cast<uint8_t>(bytes.at(at + 9));
  bytes.at(at + 10 + ((image_flags & 0x80) != 0 ? 3u << ((image_flags & 7) + 1) : 0u)) = '\xFF';
  return bytes;
}

// Found by the pipeline fuzz target: a 2000 x 1 CUT image with three rows
// of one pixel; FreeImage's reader writes the third two rows before the
// start of its bitmap (and crashes).
const std::string cut_with_extra_row =
    std::string("\xD0\x07\x01\0\0\0\0\0\x81\x10\0\0\0\x81\x10\0\0\0\x81\x10\0\0\0", 23);

// Found by the pipeline fuzz target: a JNG stream cut inside its first
// chunk. FreeImage's reader does not notice its reads failing at the end of
// the file and goes on with whatever they left, which (read from memory,
// after a header-only pass) kept it looping for ever.
const std::string cut_jng = std::string("\x8BJNG\r\n\x1A\n\0\0", 10);

// Found by the pipeline fuzz target: an IFF image whose colour map chunk
// claims more than its FORM holds; FreeImage's reader counts the FORM's size
// down past zero and keeps handling the last chunk, for hours.
std::string iff_with_oversized_chunk() {
  std::string body(40 * 30, '\x40');
  const std::string bmhd = std::string("\0\x28\0\x1E\0\0\0\0\x08\0\0\0\0\0\x01\x01\0\x28\0\x1E", 20);
  const std::string form = std::string("PBM BMHD") + big_endian(20) + bmhd + "CMAP" +
                           big_endian(0x7FFFFFF0) + std::string(48, '\x10') + "BODY" +
                           big_endian(static_cast<uint32_t>(body.size())) + body;
  return "FORM" + big_endian(static_cast<uint32_t>(form.size())) + form;
}

// A 1-bit PICT whose 2-byte rows are stored unpacked: FreeImage's reader
// expands each row byte into 8 pixels 8 times over, past its bitmap.
std::string pict_with_unpacked_rows() {
  auto rect = [](uint16_t bottom, uint16_t right) {
    return std::string("\0\0\0\0", 4) + std::string{static_cast<char>(bottom >> 8), static_cast<char>(bottom)} +
           std::string{static_cast<char>(right >> 8), static_cast<char>(right)};
  };
  std::string bytes = std::string(512, '\0') + std::string(2, '\0') + rect(6, 16);
  bytes += std::string("\x00\x11\x02\xFF\x0C\x00\xFF\xFE\0\0\0\x48\0\0\0\x48\0\0", 18) + rect(6, 16) +
           std::string(4, '\0');
  bytes += std::string("\x00\x90\x00\x02", 4) + rect(6, 16) + rect(6, 16) + rect(6, 16) +
           std::string(2, '\0') + std::string(12, '\x5A') + std::string("\x00\xFF", 2);
  return bytes;
}

// Found by the pipeline fuzz target: a JPEG XR file whose metadata entry
// has a type jxrlib does not know, on which its reader asserts and aborts.
const std::string unknown_type_jxr = std::string("\x49\x49\xbc\x00\x00\x00\x00\x00\x93\x00\x00\x00\x9b\x9b\x9b\x9c\x73\x02\x00\x00\x00\x00\x00\x00\x00\x00", 26);

// Found by the pipeline fuzz target: a 5 x 1 run-length Targa image whose
// one run holds six pixels; FreeImage's reader writes the sixth past its
// bitmap.
const std::string targa_run_past_the_end =
    std::string("\0\0\x0B\0\0\0\0\0\0\0\0\0\x05\0\x01\0\x08\0\x85\x40", 20);

// Found by the pipeline fuzz target: a 1 x 100 run-length Targa image of
// 32-bit pixels in one run, five bytes of pixel data for a hundred rows.
// FreeImage's reader caches a row's share of them (none) and reads a whole
// pixel from that cache.
const std::string targa_with_short_rows =
    std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0\x01\0\x64\0\x20\0\xE3\x10\x20\x30\xFF", 23);

// Found by the pipeline fuzz target: a 64 x 2 PCX image of three 8-bit
// planes of 2 bytes each; FreeImage's reader takes 64 bytes out of each.
std::string pcx_with_short_planes() {
  std::string header = std::string("\x0A\x05\0\x08\0\0\0\0\x3F\0\x01\0", 12) + std::string(52, '\0');
  header += std::string("\0\x03\x02\0\x01\0", 6) + std::string(58, '\0');
  return header + std::string(12, '\x40');
}

// The 32-bit little-endian number at `at`.
size_t little_endian_at(const std::string& bytes, size_t at) {
  size_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

std::string unsafe_layout(const std::string& path, const std::string& format) {
  return "File \"" + path + "\" is not read: it is a damaged " + format +
         " file of a kind the library's reader is unsafe on.\n";
}

// Refused for safety, though not damaged: a layout the reader mishandles.
std::string unsafe_undamaged(const std::string& path, const std::string& format,
                             const std::string& layout) {
  return "File \"" + path + "\" is not read: it is a " + format + " file with " + layout +
         ", which the library's reader is unsafe on.\n";
}

// A file of tests/real_files, written by a real writer (see make.sh there).
std::string real_file(const std::string& name) {
  return read_file(std::string(SHADEFIX_SOURCE_DIR) + "/tests/real_files/" + name);
}

std::string too_large_at(const std::string& path, unsigned width, unsigned height,
                         unsigned bits_per_pixel) {
  return "File \"" + path + "\" is too large: correcting a " + std::to_string(width) + " x " +
         std::to_string(height) + " image needs " +
         std::to_string((run_memory_bytes(width, height, bits_per_pixel) + (1u << 20) - 1) >> 20) +
         " MiB of memory, more than the " + std::to_string(run_memory_limit() >> 20) +
         " MiB a run may use.\n";
}

std::string too_large(const std::string& path, unsigned width, unsigned height) {
  return too_large_at(path, width, height, 8);
}

std::string not_found(const std::string& path) { return "File \"" + path + "\" not found.\n"; }

std::string library_block(const std::string& format, const std::string& message) {
  return "\n*** " + format + " Format\n" + message + " ***\n";
}

struct hostile_case {
  std::string name;
  std::function<void(const temporary_directory&)> make_fixtures;
  std::string input;
  std::string out;
  int status;
  bool writes;
};

std::function<void(const temporary_directory&)> file(const std::string& name,
                                                     std::function<std::string()> content) {
  return [name, content](const temporary_directory& directory) {
    write_file(directory.file(name), content());
  };
}

std::vector<hostile_case> hostile_cases() {
  const bool root = geteuid() == 0;
  std::vector<hostile_case> cases = {
      {"PNG claiming 100000 x 100000", file("big.png", [] { return png_claiming(100000, 100000); }),
       "big.png", too_large("big.png", 100000, 100000), 1, false},
      {"TIFF claiming 100000 x 100000",
       file("big.tif", [] { return tiff_claiming(100000, 100000); }), "big.tif",
       too_large("big.tif", 100000, 100000), 1, false},
      {"BMP claiming 100000 x 100000", file("big.bmp", [] { return bmp_claiming(100000, 100000); }),
       "big.bmp", too_large("big.bmp", 100000, 100000), 1, false},
      {"PGM claiming 100000 x 100000",
       file("big.pgm", [] { return "P5\n100000 100000\n255\n" + std::string(64, '\x40'); }),
       "big.pgm", too_large("big.pgm", 100000, 100000), 1, false},
      // FreeImage cannot read these headers alone; their loaders allocate
      // what the header claims, so the claim is read first.
      {"GIF claiming 65535 x 65535", file("big.gif", [] { return gif_claiming(65535, 65535); }),
       "big.gif", too_large("big.gif", 65535, 65535), 1, false},
      // Under the address-space cap alone this one crashed FreeImage: its
      // bitmap just fitted and a later, unchecked allocation did not.
      {"GIF claiming 46340 x 46340", file("edge.gif", [] { return gif_claiming(46340, 46340); }),
       "edge.gif", too_large("edge.gif", 46340, 46340), 1, false},
      {"SGI claiming 65535 x 65535", file("big.sgi", [] { return sgi_claiming(65535, 65535); }),
       "big.sgi", too_large("big.sgi", 65535, 65535), 1, false},
      {"DDS claiming 100000 x 100000", file("big.dds", [] { return dds_claiming(100000, 100000); }),
       "big.dds", too_large_at("big.dds", 100000, 100000, 32), 1, false},
      // Found by fuzzing: without the signature the loader still reads the
      // header, and allocated and cleared a gigabyte for these 8-bit RGB
      // pixels before the size was refused.
      {"DDS without its signature claiming 15 x 67108887",
       file("nameless.dds",
            [] {
              std::string header = "XXXX" + dds_claiming(15, 67108887).substr(4, 88);
              header[80] = '\x40';
              header[88] = 8;
              return header;
            }),
       "nameless.dds", too_large_at("nameless.dds", 15, 67108887, 32), 1, false},
      // Formats that can never be greyscale are not decoded: OpenEXR's
      // reader never finished this header (found by fuzzing), and XBM's
      // never finishes a cut file.
      {"OpenEXR header with an absurd attribute size",
       file("endless.exr", [] { return endless_exr_header; }), "endless.exr",
       "Unsupported color mode.\n", 1, false},
      {"XBM that ends before its last row",
       file("cut.xbm",
            [] {
              return std::string(
                  "#define c_width 16\n#define c_height 16\n"
                  "static char c_bits[] = {\n0x00, 0x00 };\n");
            }),
       "cut.xbm", "Unsupported color mode.\n", 1, false},
      {"icon whose bitmap overflows its entry",
       file("overflow.ico", [] { return overflowing_icon; }), "overflow.ico",
       "File \"overflow.ico\" is in ICO format, which is not read: the library's reader for it is "
       "unsafe on damaged files.\n",
       1, false},
      {"PSD with damaged channel sizes", file("damaged.psd", [] { return damaged_psd; }),
       "damaged.psd",
       "File \"damaged.psd\" is in PSD format, which is not read: the library's reader for it is "
       "unsafe on damaged files.\n",
       1, false},
      {"XPM with a row shorter than its width", file("short.xpm", [] { return short_row_xpm; }),
       "short.xpm",
       "File \"short.xpm\" is in XPM format, which is not read: the library's reader for it is "
       "unsafe on damaged files.\n",
       1, false},
      // Layouts found unsafe by fuzzing against an instrumented FreeImage:
      // refused by checks of our own before the reader sees them.
      {"GIF with an LZW code size of 255", file("code.gif", gif_with_code_size_255), "code.gif",
       unsafe_layout("code.gif", "GIF"), 1, false},
      {"CUT with more rows than its height", file("rows.cut", [] { return cut_with_extra_row; }),
       "rows.cut", unsafe_layout("rows.cut", "CUT"), 1, false},
      {"PGM whose width overflows an int",
       file("wide.pgm", [] { return std::string("P5\n99999999999 1\n255\n\x40"); }), "wide.pgm",
       unsafe_layout("wide.pgm", "Netpbm"), 1, false},
      {"text PGM with a sample above its maximum",
       file("over.pgm", [] { return std::string("P2\n2 1\n255\n12 256\n"); }), "over.pgm",
       unsafe_layout("over.pgm", "Netpbm"), 1, false},
      {"16-bit PGM with a sample above its maximum",
       file("over16.pgm", [] { return std::string("P5\n1 1\n1000\n\xFF\xFF"); }), "over16.pgm",
       unsafe_layout("over16.pgm", "Netpbm"), 1, false},
      {"JNG cut inside its first chunk", file("cut.jng", [] { return cut_jng; }), "cut.jng",
       unsafe_layout("cut.jng", "JNG"), 1, false},
      {"IFF whose chunk is larger than its FORM", file("chunk.iff", iff_with_oversized_chunk),
       "chunk.iff", unsafe_layout("chunk.iff", "IFF"), 1, false},
      // FreeImage's reader takes it for grey and alpha and reads past its
      // buffer: it is handed a copy with the tag added.
      {"8-bit grey TIFF from Pillow, without a SamplesPerPixel tag",
       file("nosamples.tif", [] { return real_file("pillow-grey-lzw.tif"); }), "nosamples.tif",
       "", 0, true},
      {"two-page grey TIFF from Pillow", file("pages.tif", [] { return real_file("pillow-grey-pages.tif"); }),
       "pages.tif", "", 0, true},
      // Its reader reads past the IPTC record exiftool writes (no padding)
      // and, in a big-endian file, swaps four times its bytes in place: it
      // is handed a copy without the record.
      {"grey TIFF with IPTC from exiftool",
       file("iptc-le.tif", [] { return real_file("tifffile-iptc-le.tif"); }), "iptc-le.tif", "",
       0, true},
      {"big-endian grey TIFF with IPTC from exiftool",
       file("iptc-be.tif", [] { return real_file("tifffile-iptc-be.tif"); }), "iptc-be.tif", "",
       0, true},
      {"GIF with an LZW code size of 11",
       file("code11.gif", [] { return real_file("lzw-code-size-11.gif"); }), "code11.gif", "", 0,
       true},
      {"GIF with an LZW code size of 12",
       file("code12.gif", [] { return real_file("lzw-code-size-12.gif"); }), "code12.gif",
       unsafe_layout("code12.gif", "GIF"), 1, false},
      // Legal, but FreeImage's reader takes each run of digits for one
      // number: it fails as it does on its own, without overflowing an int.
      {"plain PBM with its digits run together",
       file("runs.pbm",
            [] {
              std::string p1 = "P1\n40 2\n";
              for (const char* pair : {"01", "10"}) {
                for (int i = 0; i < 20; ++i) p1 += pair;
                p1 += '\n';
              }
              return p1;
            }),
       "runs.pbm", library_block("PPMRAW", "Parsing error") + not_found("runs.pbm"), 1, false},
      {"run-length Targa whose run passes its last pixel",
       file("run.tga", [] { return targa_run_past_the_end; }), "run.tga",
       unsafe_layout("run.tga", "TARGA"), 1, false},
      // Found by the pipeline fuzz target: at the end of the file the
      // reader takes what its cache still holds for packets.
      {"run-length Targa cut short",
       file("cut.tga",
            [] {
              return std::string("\0\0\x0B\0\0\0\0\0\0\0\0\0\x05\0\x02\0\x08\0\x84\x40", 20);
            }),
       "cut.tga", unsafe_layout("cut.tga", "TARGA"), 1, false},
      // Found by the pipeline fuzz target: the reader frees the bitmap it
      // then returns.
      {"run-length Targa cut before its pixels",
       file("map.tga",
            [] {
              return std::string("\xF6\0\x0A\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0\x10\x20", 20);
            }),
       "map.tga", unsafe_layout("map.tga", "TARGA"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's reader copies the
      // thumbnail's claimed pixels out of a buffer of what the file holds.
      {"Targa whose thumbnail claims more pixels than it holds",
       file("stamp.tga",
            [] {
              bitmap_ptr image = make_grey(40, 30, gradient);
              bitmap_ptr small = make_grey(4, 3, gradient);
              FreeImage_SetThumbnail(image.get(), small.get());
              FIMEMORY* memory = FreeImage_OpenMemory();
              FreeImage_SaveToMemory(FIF_TARGA, image.get(), memory, 0);
              BYTE* data = nullptr;
              DWORD size = 0;
              FreeImage_AcquireMemory(memory, &data, &size);
              std::string bytes(reinterpret_cast<const char*>(data), size);
              FreeImage_CloseMemory(memory);
              const size_t extension_at = little_endian_at(bytes, bytes.size() - 26);
              bytes[little_endian_at(bytes, extension_at + 486)] = '\xC8';  // 200 wide
              return bytes;
            }),
       "stamp.tga", unsafe_layout("stamp.tga", "TARGA"), 1, false},
      {"run-length Targa with less than a pixel's bytes a row",
       file("short.tga", [] { return targa_with_short_rows; }), "short.tga",
       unsafe_layout("short.tga", "TARGA"), 1, false},
      {"PCX whose planes are shorter than its width", file("planes.pcx", pcx_with_short_planes),
       "planes.pcx", unsafe_layout("planes.pcx", "PCX"), 1, false},
      // Found by the pipeline fuzz target (as a time-out): FreeImage's reader
      // reads these 18436 lines of 3 x 63754 bytes byte by byte, 5 seconds
      // for a file of 328 bytes.
      {"PCX two pixels wide with lines of 63754 bytes",
       file("lines.pcx",
            [] {
              std::string header = std::string("\x0A\x05\x01\x08\0\0\0\0\x01\0\x03\x48", 12) +
                                   std::string(52, '\0');
              header += std::string("\0\x03\x0A\xF9\x01\0", 6) + std::string(58, '\0');
              return header + std::string(200, '\x40');
            }),
       "lines.pcx", unsafe_layout("lines.pcx", "PCX"), 1, false},
      {"16-bit PPM ending in half a sample above its maximum",
       file("half.ppm", [] { return std::string("P6\n1 1\n644\n\x00\x10\x00\x20\x0A", 16); }),
       "half.ppm", unsafe_layout("half.ppm", "Netpbm"), 1, false},
      {"JPEG XR with an unknown metadata type", file("type.jxr", [] { return unknown_type_jxr; }),
       "type.jxr", unsafe_layout("type.jxr", "JPEG-XR"), 1, false},
      // Found by fuzzing its reader: FreeImage asserts on every descriptive
      // entry (here a Software name of "ab"), and so would abort the run.
      {"JPEG XR with a software name",
       file("soft.jxr",
            [] {
              return std::string("II\xBC\x01\x08\0\0\0\x01\0\x31\x01\x02\0\x03\0\0\0ab\0\0\0\0\0\0",
                                 26);
            }),
       "soft.jxr", unsafe_undamaged("soft.jxr", "JPEG-XR", "embedded metadata"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's reader reads up to
      // four times the IPTC record's length, here within the record (it
      // ends in padding), and so reads it as it is.
      {"TIFF with an IPTC record",
       file("iptc.tif",
            [] {
              bitmap_ptr image = make_grey(40, 30, gradient);
              FreeImage_SetMetadataKeyValue(FIMD_IPTC, image.get(), "Caption-Abstract", "a caption");
              FIMEMORY* memory = FreeImage_OpenMemory();
              FreeImage_SaveToMemory(FIF_TIFF, image.get(), memory, 0);
              BYTE* data = nullptr;
              DWORD size = 0;
              FreeImage_AcquireMemory(memory, &data, &size);
              std::string bytes(reinterpret_cast<const char*>(data), size);
              FreeImage_CloseMemory(memory);
              return bytes;
            }),
       "iptc.tif", "", 0, true},
      // Found by the pipeline fuzz target: FreeImage's reader converts the
      // dots a metre to an unsigned int, undefined beyond its range.
      {"TIFF at 10^9 dots an inch",
       file("dense.tif", [] { return tiff_claiming(4, 4, true, 1000000000); }), "dense.tif",
       unsafe_undamaged("dense.tif", "TIFF", "a resolution of 2^32 dots a metre or more"), 1,
       false},
      // Found by the pipeline fuzz target: FreeImage's reader copies the
      // empty packet from libtiff's null pointer with memcpy.
      {"TIFF with an empty XMP packet", file("xmp.tif", tiff_with_empty_xmp), "xmp.tif",
       unsafe_undamaged("xmp.tif", "TIFF", "an empty XMP packet"), 1, false},
      {"TIFF with an empty ICC profile", file("icc.tif", tiff_with_empty_icc_profile), "icc.tif",
       unsafe_undamaged("icc.tif", "TIFF", "an empty ICC profile"), 1, false},
      {"TIFF with empty Exif text", file("exif.tif", tiff_with_empty_exif_text), "exif.tif",
       unsafe_undamaged("exif.tif", "TIFF", "an empty metadata tag"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's Exif reader reads the
      // next-directory offset after 65535 entries, far past the segment.
      {"JPEG whose first Exif directory counts 65535 entries",
       file("exif.jpg",
            [] {
              const std::string jpeg = encoded(FIF_JPEG);
              const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\xFF\xFF", 16) +
                                       std::string(12, '\0');
              return jpeg.substr(0, 2) + "\xFF\xE1" + std::string{0, static_cast<char>(exif.size() + 2)} +
                     exif + jpeg.substr(2);
            }),
       "exif.jpg", unsafe_layout("exif.jpg", "JPEG"), 1, false},
      // Found by the pipeline fuzz target: a file named .dds whose content
      // tells no format, read by FreeImage's DDS reader, whose width turns
      // negative and whose rows are then read past the bitmap.
      {"unsigned DDS 2^32 - 1 pixels wide",
       file("wide.dds",
            [] {
              // Uncompressed RGB (pixel format flags at 80), 24 bits (at 88).
              std::string header =
                  std::string("\x02P5\n\x7C\0\0\0\x0F\x10\0\0\x04\0\0\0\xFF\xFF\xFF\xFF", 20) +
                  std::string(108, '\0');
              header[80] = '\x40';
              header[88] = 24;
              return header + std::string(64, '\x40');
            }),
       "wide.dds", unsafe_layout("wide.dds", "DDS"), 1, false},
      // Found by the pipeline fuzz target: a Sun raster file whose height
      // turns negative as an int, on which FreeImage's reader spends minutes
      // reading rows past the end of the file.
      {"Sun raster 2^32 - 251 pixels high",
       file("tall.ras",
            [] {
              return big_endian(0x59A66A95) + big_endian(251) + big_endian(0xFFFFFF05) +
                     big_endian(8) + big_endian(40) + big_endian(1) + big_endian(0) +
                     big_endian(0) + std::string(40, '\x40');
            }),
       "tall.ras", unsafe_layout("tall.ras", "RAS"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's reader splits Canon's
      // tag 1 into 16-bit values, here reading 200 bytes out of 100.
      {"JPEG with a Canon maker note whose array is of bytes",
       file("canon.jpg",
            [] {
              auto entry = [](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
                return little_endian(tag, 2) + little_endian(type, 2) + little_endian(count) +
                       little_endian(value);
              };
              // IFD0 at 8, the Exif directory at 38, the note's at 56, the
              // Make at 74, the note's data at 80.
              std::string exif = std::string("Exif\0\0II*\0", 10) + little_endian(8) +
                                 little_endian(2, 2) + entry(0x010F, 2, 6, 74) +
                                 entry(0x8769, 4, 1, 38) + little_endian(0) + little_endian(1, 2) +
                                 entry(0x927C, 7, 118, 56) + little_endian(0) + little_endian(1, 2) +
                                 entry(0x0001, 1, 100, 80) + little_endian(0) +
                                 std::string("Canon\0", 6) + std::string(100, '\x01');
              const std::string jpeg = encoded(FIF_JPEG);
              return jpeg.substr(0, 2) + "\xFF\xE1" +
                     std::string{static_cast<char>((exif.size() + 2) >> 8),
                                 static_cast<char>((exif.size() + 2) & 0xFF)} +
                     exif + jpeg.substr(2);
            }),
       "canon.jpg", unsafe_layout("canon.jpg", "JPEG"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's reader copies the 20
      // bytes libtiff gives DateTime out of the file's 8-byte string.
      {"TIFF whose DateTime is shorter than 20 bytes",
       file("date.tif",
            [] {
              std::string bytes = tiff_claiming(4, 4);
              // Its StripByteCounts entry (the last) becomes a DateTime of
              // "2020:01" (8 bytes, which the strip's first ones hold).
              const size_t last = 8 + 2 + 8 * 12;
              bytes.replace(last, 12, little_endian(306, 2) + little_endian(2, 2) + little_endian(8) +
                                          little_endian(8 + 2 + 9 * 12 + 4));
              bytes.replace(8 + 2 + 9 * 12 + 4, 8, std::string("2020:01\0", 8));
              return bytes;
            }),
       "date.tif", unsafe_layout("date.tif", "TIFF"), 1, false},
      // Found by the pipeline fuzz target: the thumbnail is read the same way.
      {"TIFF whose sub-directory is at 10^9 dots an inch",
       file("subdense.tif", [] { return tiff_with_sub_directory(1000000000); }), "subdense.tif",
       unsafe_undamaged("subdense.tif", "TIFF", "a resolution of 2^32 dots a metre or more"), 1,
       false},
      // Found by the pipeline fuzz target: FreeImage's reader compares 12
      // bytes of a maker note of 4 with makers' signatures.
      {"JPEG whose maker note is its Exif segment's last 4 bytes",
       file("note.jpg",
            [] {
              const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\x01\0", 16) +
                                       std::string("\x7C\x92\x07\0\x04\0\0\0", 8) + "Sony" +
                                       little_endian(0);
              const std::string jpeg = encoded(FIF_JPEG);
              return jpeg.substr(0, 2) + "\xFF\xE1" +
                     std::string{0, static_cast<char>(exif.size() + 2)} + exif + jpeg.substr(2);
            }),
       "note.jpg", unsafe_layout("note.jpg", "JPEG"), 1, false},
      // Found by the pipeline fuzz target: FreeImage's reader compares 10
      // bytes of the Model ("SD") of a Sigma maker note's camera.
      {"JPEG with a Sigma maker note and a Model of 3 bytes",
       file("sigma.jpg",
            [] {
              const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\x02\0", 16) +
                                       std::string("\x10\x01\x02\0\x03\0\0\0SD\0\0", 12) +
                                       std::string("\x7C\x92\x07\0\x0C\0\0\0", 8) +
                                       little_endian(38) + little_endian(0) +
                                       std::string("SIGMA\0\0\0\x01\0\0\0", 12);
              const std::string jpeg = encoded(FIF_JPEG);
              return jpeg.substr(0, 2) + "\xFF\xE1" +
                     std::string{0, static_cast<char>(exif.size() + 2)} + exif + jpeg.substr(2);
            }),
       "sigma.jpg", unsafe_layout("sigma.jpg", "JPEG"), 1, false},
      {"PICT bitmap with unpacked 1-bit rows", file("rows.pct", pict_with_unpacked_rows),
       "rows.pct",
       "File \"rows.pct\" is in PICT format, which is not read: the library's reader for it is "
       "unsafe on damaged files.\n",
       1, false},
      {"TIFF with 48 samples of 1 bit per pixel",
       file("absurd.tif", [] { return absurd_samples_tiff; }), "absurd.tif",
       "Unsupported color mode.\n", 1, false},
      {"truncated PNG", file("cut.png", [] { return truncated(FIF_PNG); }), "cut.png",
       library_block("PNG", "Read error: invalid or corrupted PNG file") + not_found("cut.png"), 1,
       false},
      {"corrupt PNG", file("bad.png", [] { return corrupted(FIF_PNG); }), "bad.png",
       library_block("PNG", "IDAT: invalid distance too far back") + not_found("bad.png"), 1,
       false},
      {"truncated TIFF", file("cut.tif", [] { return truncated(FIF_TIFF, TIFF_NONE); }), "cut.tif",
       library_block("TIFF", "Error while opening TIFF: data is invalid") + not_found("cut.tif"), 1,
       false},
      {"corrupt TIFF", file("bad.tif", [] { return corrupted(FIF_TIFF); }), "bad.tif",
       library_block("TIFF", "Error while opening TIFF: data is invalid") + not_found("bad.tif"), 1,
       false},
      {"truncated BMP", file("cut.bmp", [] { return truncated(FIF_BMP); }), "cut.bmp",
       library_block("BMP", "Error encountered while decoding BMP data") + not_found("cut.bmp"), 1,
       false},
      // FreeImage's PNM reader takes missing pixels for black and says
      // nothing, so a cut PGM is corrected like a whole one.
      {"truncated PGM", file("cut.pgm", [] { return truncated(FIF_PGMRAW); }), "cut.pgm", "", 0,
       true},
      {"corrupt PGM", file("bad.pgm", [] { return std::string("P5\nforty thirty\n255\n@@@@"); }),
       "bad.pgm", library_block("PPMRAW", "Parsing error") + not_found("bad.pgm"), 1, false},
      // Cut inside its scan, a JPEG still loads, the rest of it grey.
      {"JPEG cut inside its scan", file("short.jpg", [] { return cut_in_scan_jpeg(); }),
       "short.jpg", library_block("JPEG", "Premature end of JPEG file"), 0, true},
      {"truncated JPEG", file("cut.jpg", [] { return truncated(FIF_JPEG); }), "cut.jpg",
       library_block("JPEG", "Premature end of JPEG file") +
           library_block("JPEG", "Invalid JPEG file structure: missing SOS marker") +
           not_found("cut.jpg"),
       1, false},
      {"corrupt JPEG", file("bad.jpg", [] { return corrupted(FIF_JPEG); }), "bad.jpg",
       library_block("JPEG", "Corrupt JPEG data: 2 extraneous bytes before marker 0xf7") +
           library_block("JPEG", "Unsupported marker type 0xf7") +
           library_block("JPEG", "Invalid JPEG file structure: two SOF markers") +
           not_found("bad.jpg"),
       1, false},
      {"empty file with an image extension", file("empty.png", [] { return std::string(); }),
       "empty.png", not_found("empty.png"), 1, false},
      {"empty file", file("empty", [] { return std::string(); }), "empty",
       "File \"empty\" is not in an image format that can be read.\n", 1, false},
      {"directory",
       [](const temporary_directory& directory) {
         ASSERT_EQ(mkdir(directory.file("folder.png").c_str(), 0755), 0);
       },
       "folder.png", "File \"folder.png\" is not a regular file.\n", 1, false},
      // Opening a named pipe would wait for a writer that never comes.
      {"named pipe",
       [](const temporary_directory& directory) {
         ASSERT_EQ(mkfifo(directory.file("pipe.png").c_str(), 0644), 0);
       },
       "pipe.png", "File \"pipe.png\" is not a regular file.\n", 1, false},
      // Cannot be opened, even by root.
      {"path through a file", file("grey.png", [] { return encoded(FIF_PNG); }),
       "grey.png/inside.png",
       library_block("PNG", "FreeImage_Load: failed to open file grey.png/inside.png") +
           not_found("grey.png/inside.png"),
       1, false},
      {"spaces, per-cent signs and non-ASCII characters",
       file("Zelle 100% ü 東京 %s.png", [] { return encoded(FIF_PNG); }),
       "Zelle 100% ü 東京 %s.png", "", 0, true},
      {"missing file with such a name", [](const temporary_directory&) {}, "fehlt ü %n 東京.png",
       library_block("PNG", "FreeImage_Load: failed to open file fehlt ü %n 東京.png") +
           not_found("fehlt ü %n 東京.png"),
       1, false},
  };
  // Root reads any file whatever its mode, so this case only shows as a user.
  if (!root) {
    cases.push_back({"file without read permission",
                     [](const temporary_directory& directory) {
                       write_file(directory.file("locked.png"), encoded(FIF_PNG));
                       ASSERT_EQ(chmod(directory.file("locked.png").c_str(), 0), 0);
                     },
                     "locked.png",
                     library_block("PNG", "FreeImage_Load: failed to open file locked.png") +
                         not_found("locked.png"),
                     1, false});
    cases.push_back({"directory without read permission",
                     [](const temporary_directory& directory) {
                       ASSERT_EQ(mkdir(directory.file("locked.png").c_str(), 0), 0);
                     },
                     "locked.png", "File \"locked.png\" is not a regular file.\n", 1, false});
  }
  return cases;
}

TEST(HostileInput, EachEndsCleanlyAndLeavesTheDirectoryAsItWas) {
  for (const hostile_case& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    temporary_directory directory;
    c.make_fixtures(directory);
    write_file(directory.file("filtered.tif"), earlier_result);
    const std::vector<std::string> before = directory_entries(directory.path);

    const program_run run = run_program(directory.path, {c.input, "5", "1", "1"});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(directory_entries(directory.path), before) << "a file appeared or vanished";
    if (c.writes) {
      bitmap_ptr result = load(directory.file("filtered.tif"));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(FreeImage_GetWidth(result.get()), 40u);
    } else {
      EXPECT_EQ(read_file(directory.file("filtered.tif")), earlier_result);
    }
  }
}

// Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG instead of
// killing the process; both the signal disposition and the limit pass on to
// the program. Root cannot be kept from writing in any other simple way.
struct file_size_limit {
  explicit file_size_limit(rlim_t bytes) {
    previous_handler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    const rlimit limit{bytes, previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);
  }
  rlimit previous{};
  sighandler_t previous_handler;
};

TEST(HostileInput, FailedSaveKeepsTheEarlierResult) {
  temporary_directory directory;
  // Noise keeps the compressed result far larger than the limit below.
  save(make_grey(200, 200, [](unsigned x, unsigned y) { return (x * 7919 + y * 104729) % 251; })
           .get(),
       FIF_PNG, directory.file("noise.png"));
  write_file(directory.file("filtered.tif"), earlier_result);
  const std::vector<std::string> before = directory_entries(directory.path);

  program_run run{};
  {
    const file_size_limit limit(4096);
    run = run_program(directory.path, {"noise.png", "5", "1", "1"});
  }
  EXPECT_EQ(run.out, "Could not write \"filtered.tif\": File too large.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(directory_entries(directory.path), before);
  EXPECT_EQ(read_file(directory.file("filtered.tif")), earlier_result);

  if (geteuid() != 0) {
    ASSERT_EQ(chmod(directory.path.c_str(), 0555), 0);
    const program_run refused = run_program(directory.path, {"noise.png", "5", "1", "1"});
    chmod(directory.path.c_str(), 0755);
    EXPECT_EQ(refused.out, "Could not write \"filtered.tif\": Permission denied.\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(directory_entries(directory.path), before);
    EXPECT_EQ(read_file(directory.file("filtered.tif")), earlier_result);
  }
}

// The program's exit status with standard output a pipe whose reading end
// is closed before it starts, or the full device.
program_run run_with_output(const std::string& directory, const std::vector<std::string>& arguments,
                            bool closed_pipe) {
  std::vector<std::string> text{SHADEFIX_PROGRAM};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int ends[2] = {-1, -1};
  if (closed_pipe && pipe(ends) != 0) return {-1, "", "", 0};
  // The reading end is closed before the program exists, so that no write
  // of it can find a reader, however late this process closes its copy.
  if (closed_pipe) close(ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    const int out = closed_pipe ? ends[1] : open("/dev/full", O_WRONLY);
    if (out < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (closed_pipe) close(ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", "", 0};
}

// A run whose library message cannot reach standard output (its reader has
// gone, or the disk is full) fails and writes no result.
TEST(HostileInput, UnprintedMessageFailsTheRun) {
  for (const bool closed_pipe : {true, false}) {
    SCOPED_TRACE(closed_pipe ? "closed pipe" : "full device");
    temporary_directory directory;
    write_file(directory.file("short.jpg"), cut_in_scan_jpeg());
    write_file(directory.file("filtered.tif"), earlier_result);
    const program_run run = run_with_output(directory.path, {"short.jpg", "5", "0", "0"}, closed_pipe);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(directory.file("filtered.tif")), earlier_result);
    EXPECT_EQ(directory_entries(directory.path),
              (std::vector<std::string>{"filtered.tif", "short.jpg"}));
  }
}

// Under a file size limit, with SIGXFSZ at its default action (which ends a
// process on the write past the limit), both modes report the save's error.
TEST(HostileInput, FileSizeLimitIsTheSavesErrorInBothModes) {
  temporary_directory directory;
  save(make_grey(200, 200, [](unsigned x, unsigned y) { return (x * 7919 + y * 104729) % 251; })
           .get(),
       FIF_PNG, directory.file("noise.png"));
  write_file(directory.file("filtered.tif"), earlier_result);
  const std::vector<std::string> before = directory_entries(directory.path);
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"1", "3"}}) {
    SCOPED_TRACE(mode.empty() ? "direct" : "reduced");
    // The shell's limit counts blocks of 512 bytes.
    std::vector<std::string> command{"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"",
                                     SHADEFIX_PROGRAM, "noise.png", "5", "1", "1"};
    command.insert(command.end(), mode.begin(), mode.end());
    const program_run run = run_command(directory.path, command);
    EXPECT_EQ(run.out, "Could not write \"filtered.tif\": File too large.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(directory_entries(directory.path), before);
    EXPECT_EQ(read_file(directory.file("filtered.tif")), earlier_result);
  }
}


// A 1-pixel-wide grey TIFF of one-byte strips, each `apart` bytes after the
// one before: 1 stores them compactly, more leaves holes between them (a
// sparse file). BigTIFF when the offsets need it.
void write_strips_apart(const std::string& path, uint32_t strips, uint64_t apart) {
  const uint64_t data_at = 8192 + uint64_t{strips} * 12;
  const bool big = data_at + (strips - 1) * apart >= (uint64_t{1} << 32);
  const auto integer = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const int offset_bytes = big ? 8 : 4;
  const uint64_t offsets_at = 4096, counts_at = offsets_at + uint64_t{strips} * offset_bytes;
  const uint32_t entries[][4] = {{256, 3, 1, 1},       {257, 4, 1, strips}, {258, 3, 1, 8},
                                 {259, 3, 1, 1},       {262, 3, 1, 1},      {273, 0, 0, 0},
                                 {277, 3, 1, 1},       {278, 3, 1, 1},      {279, 0, 0, 0},
                                 {284, 3, 1, 1}};
  std::string head = big ? std::string("II+\0\x08\0\0\0", 8) + integer(16, 8)
                         : std::string("II*\0", 4) + integer(8, 4);
  head += integer(std::size(entries), big ? 8 : 2);
  for (const auto& entry : entries) {
    const bool offsets = entry[0] == 273, counts = entry[0] == 279;
    const uint32_t type = offsets ? (big ? 16 : 4) : counts ? 4 : entry[1];
    const uint64_t count = offsets || counts ? strips : entry[2];
    const uint64_t value = offsets ? offsets_at : counts ? counts_at : entry[3];
    head += integer(entry[0], 2) + integer(type, 2) + integer(count, big ? 8 : 4) +
            integer(value, big ? 8 : 4);
  }
  head += integer(0, big ? 8 : 4);
  head.resize(offsets_at, '\0');
  for (uint32_t i = 0; i < strips; ++i) head += integer(data_at + i * apart, offset_bytes);
  for (uint32_t i = 0; i < strips; ++i) head += integer(1, 4);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(pwrite(file, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  for (uint32_t i = 0; i < strips; ++i) {
    const auto pixel = static_cast<char>(20 + i * 37 % 200);
    ASSERT_EQ(pwrite(file, &pixel, 1, static_cast<off_t>(data_at + i * apart)), 1);
  }
  close(file);
}

// A valid image whose strips lie far apart is read whole, for about what
// its bytes cost: the run gives the compact file's result, in little more
// memory.
TEST(HostileInput, StripsFarApartAreReadWholeForWhatTheyHold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
  constexpr uint32_t strips = 4000;
  temporary_directory directory;
  write_strips_apart(directory.file("compact.tif"), strips, 1);
  const program_run compact = run_program(directory.path, {"compact.tif", "5", "1", "1"});
  ASSERT_EQ(compact.status, 0) << compact.out;
  const std::string expected = read_file(directory.file("filtered.tif"));
  const struct {
    const char* name;
    uint64_t apart;
  } cases[] = {{"a mebibyte apart", uint64_t{1} << 20},
               {"over a tebibyte", (uint64_t{1} << 40) / strips}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_strips_apart(directory.file("apart.tif"), strips, c.apart);
    ASSERT_EQ(unlink(directory.file("filtered.tif").c_str()), 0);
    const program_run run = run_program(directory.path, {"apart.tif", "5", "1", "1"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(directory.file("filtered.tif")) == expected);
    EXPECT_LE(run.peak_kilobytes, 2 * compact.peak_kilobytes);
  }
}

// One row of `tiles` Deflate tiles, each `side` pixels square: the image
// is tiny, each tile's buffer large.
void write_thin_tiled_tiff(const std::string& path, uint32_t tiles, uint32_t side) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("could not write a fixture");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, tiles * side);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
  std::vector<uint8_t> tile(size_t{side} * side, 0);
  for (uint32_t t = 0; t < tiles; ++t) {
    for (uint32_t x = 0; x < side; ++x) tile[x] = static_cast<uint8_t>(40 + (x + t) % 150);
    if (TIFFWriteEncodedTile(tiff, t, tile.data(), static_cast<tmsize_t>(tile.size())) < 0)
      throw std::runtime_error("could not write a fixture");
  }
  TIFFClose(tiff);
}

// A 1x1 grey PNG whose zlib stream (padded with empty stored blocks) is cut
// into `chunks` IDATs of one byte.
std::string png_of_one_byte_idats(uint32_t chunks) {
  std::string stream = "\x78\x01";
  const std::string last = std::string("\x01\x02\x00\xFD\xFF\x00\x80", 7) + be32(0x00820081);
  while (stream.size() + 5 + last.size() < chunks) stream += std::string("\0\0\0\xFF\xFF", 5);
  stream += last;
  std::string idat_of[256];
  for (int b = 0; b < 256; ++b) idat_of[b] = png_chunk("IDAT", std::string(1, static_cast<char>(b)));
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) +
                      png_chunk("IHDR", be32(1) + be32(1) + std::string("\x08\0\0\0\0", 5));
  bytes.reserve(bytes.size() + stream.size() * 13 + 12);
  for (const char c : stream) bytes += idat_of[static_cast<uint8_t>(c)];
  return bytes + png_chunk("IEND", "");
}

// A small image whose layout makes the readers' own buffers large: each
// thread's tile buffer, or a table of the IDATs. What the run holds stays
// near what the image needs, on as many threads as asked for.
TEST(HostileInput, ReadersBuffersCostNoMoreThanTheImage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
  const struct {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* input;
    long peak_kilobytes;  // at most
  } cases[] = {
      // 32 tiles of 16 MiB, 512 MiB as one buffer a thread.
      {"thin tiled TIFF", [](const std::string& path) { write_thin_tiled_tiff(path, 32, 4096); },
       "tiles.tif", 160 * 1024},
      // 8.4 million IDATs (109 MB), each listed in 16 bytes.
      {"many-IDAT PNG",
       [](const std::string& path) {
         write_file(path, png_of_one_byte_idats((1u << 23) + 100000));
       },
       "idats.png", 256 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temporary_directory directory;
    c.write(directory.file(c.input));
    const program_run run =
        run_program(directory.path, {"--threads", "32", c.input, "5", "1", "1"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_LE(run.peak_kilobytes, c.peak_kilobytes);
  }
}

// A small image padded with a hole to a size far beyond it (a sparse file):
// the run costs what its decoders read, not what the file's size claims,
// in the checks, the mends and the decoding alike.
struct padded_case {
  const char* name;
  std::function<std::string()> image;
  const char* input;
  uint64_t padded_to;
  int status;
  long peak_kilobytes;  // at most
};

TEST(HostileInput, PaddedFileCostsItsImageNotItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
  constexpr uint64_t mib = uint64_t{1} << 20;
  const padded_case cases[] = {
      // Read whole before its decoder's capped load.
      {"GIF", [] { return encoded(FIF_GIF); }, "padded.gif", 2048 * mib, 0, 64 * 1024},
      // A table of every block the size claims, made before the fork.
      {"PNG", [] { return encoded(FIF_PNG); }, "padded.png", 15 * 1024 * 1024 * mib, 0,
       64 * 1024},
      // Mended in a copy of the whole file, read through the kept blocks and
      // moved when the mend grows it (three times its size), and above 1 GiB
      // refused instead.
      {"Pillow TIFF", [] { return real_file("pillow-grey-lzw.tif"); }, "padded.tif", 1100 * mib,
       0, 64 * 1024},
  };
  for (const padded_case& c : cases) {
    SCOPED_TRACE(c.name);
    temporary_directory directory;
    write_file(directory.file(c.input), c.image());
    ASSERT_EQ(truncate(directory.file(c.input).c_str(), static_cast<off_t>(c.padded_to)), 0);
    const program_run run = run_program(directory.path, {c.input, "5", "1", "1"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_LE(run.peak_kilobytes, c.peak_kilobytes);
  }
}

}  // namespace
