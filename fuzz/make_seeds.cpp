// Writes the seed corpus of the pipeline fuzz target: small valid images in
// every format FreeImage can write, at several depths and odd sizes, and a
// handmade file of each format it only reads, each preceded by the
// parameter bytes that the target reads first.
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/encoded.h"
#include "testing/handmade_seeds.h"
#include "testing/metadata_seeds.h"

// Some of FreeImage's encoders leak a little on every save (30 small buffers
// over the whole corpus), and Debian's JPEG XR encoder copies between
// overlapping buffers: no concern of a tool that runs once, but it is built
// with the sanitizers alongside the fuzz targets.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:replace_intrin=0"; }

namespace {

struct image_kind {
  const char* name;
  FREE_IMAGE_TYPE type;
  int bits_per_pixel;
  bool grey;  // palettes run from black to white (otherwise they are colours)
};

constexpr image_kind kinds[] = {
    {"grey8", FIT_BITMAP, 8, true},   {"pal8", FIT_BITMAP, 8, false},
    {"bw1", FIT_BITMAP, 1, true},     {"pal4", FIT_BITMAP, 4, false},
    {"rgb24", FIT_BITMAP, 24, false}, {"rgba32", FIT_BITMAP, 32, false},
    {"grey16", FIT_UINT16, 16, true}, {"float", FIT_FLOAT, 32, true},
    {"rgbf", FIT_RGBF, 96, false},
};

struct size {
  int width;
  int height;
};

// JPEG 2000 and JPEG XR refuse the smallest sizes; 64 x 48 suits them.
constexpr size sizes[] = {{1, 1}, {7, 5}, {16, 16}, {33, 3}, {2, 40}, {64, 48}};

FIBITMAP* make_image(const image_kind& kind, size s) {
  FIBITMAP* bitmap = FreeImage_AllocateT(kind.type, s.width, s.height, kind.bits_per_pixel);
  if (bitmap == nullptr) return nullptr;
  if (RGBQUAD* palette = FreeImage_GetPalette(bitmap)) {
    const unsigned entries = FreeImage_GetColorsUsed(bitmap);
    for (unsigned i = 0; i < entries; ++i) {
      const auto level = static_cast<BYTE>(i * 255 / (entries > 1 ? entries - 1 : 1));
      palette[i].rgbRed = kind.grey ? level : static_cast<BYTE>(255 - level);
      palette[i].rgbGreen = level;
      palette[i].rgbBlue = kind.grey ? level : static_cast<BYTE>(level / 2);
    }
  }
  const unsigned line_bytes = FreeImage_GetLine(bitmap);
  for (int y = 0; y < s.height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    for (unsigned i = 0; i < line_bytes; ++i)
      row[i] = static_cast<BYTE>((i * 37 + y * 91) ^ (i >> 2));
  }
  return bitmap;
}

// Encodings other than each writer's default, each seeded at two of the
// sizes: compressions, interlacing, progressive and lossless modes.
struct variant {
  FREE_IMAGE_FORMAT format;
  int flags;
  const char* name;
};

constexpr variant variants[] = {
    {FIF_TIFF, TIFF_NONE, "none"},
    {FIF_TIFF, TIFF_PACKBITS, "packbits"},
    {FIF_TIFF, TIFF_DEFLATE, "deflate"},
    {FIF_TIFF, TIFF_ADOBE_DEFLATE, "adobe"},
    {FIF_TIFF, TIFF_LZW, "lzw"},
    {FIF_TIFF, TIFF_JPEG, "jpeg"},
    {FIF_TIFF, TIFF_CCITTFAX3, "fax3"},
    {FIF_TIFF, TIFF_CCITTFAX4, "fax4"},
    {FIF_TIFF, TIFF_LOGLUV, "logluv"},
    {FIF_PNG, PNG_INTERLACED, "interlaced"},
    {FIF_PNG, PNG_Z_NO_COMPRESSION, "stored"},
    {FIF_JPEG, JPEG_PROGRESSIVE, "progressive"},
    {FIF_JPEG, JPEG_SUBSAMPLING_444 | JPEG_OPTIMIZE, "444"},
    {FIF_JPEG, JPEG_SUBSAMPLING_411 | JPEG_QUALITYBAD, "411"},
    {FIF_BMP, BMP_SAVE_RLE, "rle"},
    {FIF_TARGA, TARGA_SAVE_RLE, "rle"},
    {FIF_EXR, EXR_FLOAT | EXR_NONE, "float"},
    {FIF_EXR, EXR_ZIP, "zip"},
    {FIF_EXR, EXR_PIZ, "piz"},
    {FIF_EXR, EXR_PXR24, "pxr24"},
    {FIF_EXR, EXR_B44, "b44"},
    {FIF_WEBP, WEBP_LOSSLESS, "lossless"},
    {FIF_J2K, 512, "lossless"},
    {FIF_JP2, 50, "ratio50"},
};
constexpr size variant_sizes[] = {{16, 16}, {33, 3}};

// Radius, rescale mode, rescale ratio and the 16-bit and level byte, varied
// across the seeds. The second byte also names `format`, which the target
// reads a file in when FreeImage cannot tell its format from its content (as
// the program goes by the file's name then). Three seeds in four ask for
// 16-bit images to be corrected; the levels are those an 8-bit image takes
// (the background mode, 255, or another), unless `level_code` gives one.
// The fifth byte asks for a TIFF's every page.
bool write_seed(const std::string& path, const std::string& bytes, FREE_IMAGE_FORMAT format,
                unsigned char parameter, int level_code = -1, bool all_pages = false) {
  if (bytes.empty()) return false;
  const unsigned code =
      level_code >= 0 ? static_cast<unsigned>(level_code)
                      : (parameter % 3 == 0 ? 0u : parameter % 3 == 1 ? 64u : 1u + parameter % 64);
  const unsigned char parameters[5] = {
      parameter, static_cast<unsigned char>((static_cast<unsigned>(format) << 1) | (parameter & 1)),
      static_cast<unsigned char>(2 + parameter % 3),
      static_cast<unsigned char>((parameter % 4 == 3 ? 0u : 0x80u) | (code & 0x7f)),
      static_cast<unsigned char>(all_pages)};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(parameters, 1, 5, file) == 5 &&
                 std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fclose(file) == 0 && written;
  return written;
}

bool loads(const std::string& bytes, FREE_IMAGE_FORMAT format) {
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
  FIBITMAP* bitmap = FreeImage_LoadFromMemory(format, memory, 0);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bitmap != nullptr;
}

// Gives `bitmap` the raw Exif block `exif`, which FreeImage's JPEG writer
// stores as it is.
void set_raw_exif(FIBITMAP* bitmap, const std::string& exif) {
  FITAG* tag = FreeImage_CreateTag();
  FreeImage_SetTagKey(tag, "ExifRaw");
  FreeImage_SetTagType(tag, FIDT_BYTE);
  FreeImage_SetTagLength(tag, static_cast<DWORD>(exif.size()));
  FreeImage_SetTagCount(tag, static_cast<DWORD>(exif.size()));
  FreeImage_SetTagValue(tag, exif.data());
  FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", tag);
  FreeImage_DeleteTag(tag);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : make_seeds <directory>\n");
    return 2;
  }
  // Messages about formats that cannot hold a depth are expected and dull.
  FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
  const std::string directory = argv[1];
  int count = 0;
  unsigned char parameter = 0;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsReading(format)) continue;
    for (const image_kind& kind : kinds) {
      if (!FreeImage_FIFSupportsExportType(format, kind.type)) continue;
      if (kind.type == FIT_BITMAP && !FreeImage_FIFSupportsExportBPP(format, kind.bits_per_pixel))
        continue;
      for (const size& s : sizes) {
        FIBITMAP* bitmap = make_image(kind, s);
        if (bitmap == nullptr) continue;
        const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(format) + "-" +
                                 kind.name + "-" + std::to_string(s.width) + "x" +
                                 std::to_string(s.height);
        const std::string bytes = encoded(bitmap, format);
        if (write_seed(path, bytes, format, parameter)) ++count;
        // The other row orders the readers know: BMP rows top down (a
        // negative height), Targa rows from the top and from the right.
        if (format == FIF_BMP && bytes.size() > 26) {
          std::string top_down = bytes;
          int32_t height = 0;
          std::memcpy(&height, top_down.data() + 22, 4);
          height = -height;
          std::memcpy(top_down.data() + 22, &height, 4);
          if (write_seed(path + "-top-down", top_down, format, parameter)) ++count;
        }
        if (format == FIF_TARGA && bytes.size() > 18) {
          for (const char origin : {'\x10', '\x20', '\x30'}) {
            std::string flipped = bytes;
            flipped[17] = static_cast<char>(flipped[17] | origin);
            if (write_seed(path + "-origin" + std::to_string(origin >> 4), flipped, format,
                           parameter))
              ++count;
          }
        }
        ++parameter;
        FreeImage_Unload(bitmap);
      }
    }
  }
  for (const variant& v : variants) {
    for (const image_kind& kind : kinds) {
      if (!FreeImage_FIFSupportsExportType(v.format, kind.type)) continue;
      if (kind.type == FIT_BITMAP && !FreeImage_FIFSupportsExportBPP(v.format, kind.bits_per_pixel))
        continue;
      for (const size& s : variant_sizes) {
        FIBITMAP* bitmap = make_image(kind, s);
        if (bitmap == nullptr) continue;
        const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(v.format) + "-" +
                                 v.name + "-" + kind.name + "-" + std::to_string(s.width) + "x" +
                                 std::to_string(s.height);
        if (write_seed(path, encoded(bitmap, v.format, v.flags), v.format, parameter)) ++count;
        ++parameter;
        FreeImage_Unload(bitmap);
      }
    }
  }
  // 16-bit grey in every format that writes it, at levels only a 16-bit
  // image takes (up to 65535) and at the background mode, in both modes: a
  // shaded field with grain, its samples spread over most of the range.
  for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_TIFF, FIF_PGMRAW, FIF_PGM}) {
    for (const size& s : {size{64, 48}, size{33, 3}, size{5, 70}}) {
      FIBITMAP* field = FreeImage_AllocateT(FIT_UINT16, s.width, s.height, 16);
      for (int y = 0; y < s.height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(field, y));
        for (int x = 0; x < s.width; ++x)
          row[x] = static_cast<uint16_t>(20000 + 500 * x + 250 * y + ((x * 7 + y * 13) % 5) * 97);
      }
      const std::string bytes = encoded(field, format);
      for (const int level_code : {0, 96, 127}) {
        const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(format) +
                                 "-grey16-field-" + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + "-level" + std::to_string(level_code);
        // Radius bytes 12 and 13: 3 and 3.25, direct and reduced mode.
        if (write_seed(path, bytes, format, static_cast<unsigned char>(12 + level_code % 2),
                       level_code))
          ++count;
      }
      FreeImage_Unload(field);
    }
  }

  // Metadata: Exif with each maker's note in JPEG; comments, XMP and IPTC in
  // every format whose writer keeps them.
  FIBITMAP* tagged = make_image(kinds[0], {16, 16});
  FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, tagged, "Comment", "a seed with metadata");
  FreeImage_SetMetadataKeyValue(
      FIMD_XMP, tagged, "XMLPacket",
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF>"
      "</x:xmpmeta><?xpacket end='w'?>");
  FreeImage_SetMetadataKeyValue(FIMD_IPTC, tagged, "Caption-Abstract", "seed");
  FreeImage_SetMetadataKeyValue(FIMD_IPTC, tagged, "Keywords", "one;two");
  FreeImage_SetMetadataKeyValue(FIMD_IPTC, tagged, "By-line", "make_seeds");
  std::string icc(128, '\0');
  icc.replace(36, 4, "acsp");
  FreeImage_CreateICCProfile(tagged, icc.data(), static_cast<long>(icc.size()));
  for (const FREE_IMAGE_FORMAT format : {FIF_JPEG, FIF_TIFF, FIF_PNG}) {
    const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(format) + "-metadata";
    if (write_seed(path, encoded(tagged, format), format, parameter++)) ++count;
  }
  for (const exif_seed& seed : exif_seeds()) {
    set_raw_exif(tagged, seed.exif);
    const std::string path = directory + "/JPEG-exif-" + seed.name;
    const std::string jpeg = encoded(tagged, FIF_JPEG);
    if (write_seed(path, jpeg, FIF_JPEG, parameter++)) ++count;
    // The same tags as FreeImage reads them out of the JPEG, written by its
    // TIFF writer as TIFF tags and an Exif directory.
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                            static_cast<DWORD>(jpeg.size()));
    if (FIBITMAP* loaded = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0)) {
      FreeImage_SetMetadata(FIMD_IPTC, loaded, nullptr, nullptr);
      if (write_seed(directory + "/TIFF-exif-" + seed.name, encoded(loaded, FIF_TIFF), FIF_TIFF,
                     parameter++))
        ++count;
      FreeImage_Unload(loaded);
    }
    FreeImage_CloseMemory(memory);
  }
  // Each maker's note with tag 2 a single byte, which Canon's reader reads
  // as 16-bit words: refused for Canon, read for the others. (Only the
  // JPEG: this program's FreeImage is not the instrumented one, and would
  // read Canon's to make a TIFF of it.)
  for (const exif_seed& seed : exif_seeds_with_a_byte_in_tag_2()) {
    set_raw_exif(tagged, seed.exif);
    if (write_seed(directory + "/JPEG-exif-byte-in-tag-2-" + seed.name, encoded(tagged, FIF_JPEG),
                   FIF_JPEG, parameter++))
      ++count;
  }
  FreeImage_Unload(tagged);

  // What a bitmap carries besides its pixels: a transparency table, a
  // background colour, a resolution and a thumbnail, in every writer that
  // keeps any of them; then other bit fields and colour models.
  for (const image_kind& kind : {kinds[0], kinds[1], kinds[3]}) {
    FIBITMAP* rich = make_image(kind, {24, 9});
    BYTE transparency[256];
    for (int i = 0; i < 256; ++i) transparency[i] = static_cast<BYTE>(255 - i);
    FreeImage_SetTransparencyTable(rich, transparency,
                                   static_cast<int>(FreeImage_GetColorsUsed(rich)));
    RGBQUAD background{10, 20, 30, 1};
    FreeImage_SetBackgroundColor(rich, &background);
    FreeImage_SetDotsPerMeterX(rich, 3937);
    FreeImage_SetDotsPerMeterY(rich, 2835);
    FIBITMAP* thumbnail = make_image(kinds[0], {4, 3});
    FreeImage_SetThumbnail(rich, thumbnail);
    FreeImage_Unload(thumbnail);
    for (const FREE_IMAGE_FORMAT format :
         {FIF_PNG, FIF_TIFF, FIF_GIF, FIF_JPEG, FIF_BMP, FIF_TARGA, FIF_JP2, FIF_PSD}) {
      const std::string path =
          directory + "/" + FreeImage_GetFormatFromFIF(format) + "-rich-" + kind.name;
      if (write_seed(path, encoded(rich, format), format, parameter++)) ++count;
    }
    FreeImage_Unload(rich);
  }
  struct layout {
    const char* name;
    unsigned bits_per_pixel, red, green, blue;
  };
  for (const layout& l :
       {layout{"565", 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK},
        layout{"555", 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK}}) {
    FIBITMAP* bitmap =
        FreeImage_Allocate(21, 5, static_cast<int>(l.bits_per_pixel), l.red, l.green, l.blue);
    for (unsigned y = 0; y < 5; ++y) {
      BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
      for (unsigned i = 0; i < FreeImage_GetLine(bitmap); ++i)
        row[i] = static_cast<BYTE>(i * 13 + y);
    }
    for (const FREE_IMAGE_FORMAT format : {FIF_BMP, FIF_TARGA, FIF_TIFF}) {
      const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(format) + "-" + l.name;
      if (write_seed(path, encoded(bitmap, format), format, parameter++)) ++count;
    }
    FreeImage_Unload(bitmap);
  }
  {
    FIBITMAP* colour = make_image(kinds[5], {12, 7});
    if (write_seed(directory + "/TIFF-cmyk", encoded(colour, FIF_TIFF, TIFF_CMYK), FIF_TIFF,
                   parameter++))
      ++count;
    if (write_seed(directory + "/JPEG-cmyk", encoded(colour, FIF_JPEG, JPEG_CMYK), FIF_JPEG,
                   parameter++))
      ++count;
    FreeImage_Unload(colour);
  }

  // Several pages: an animated GIF (with frame times and disposal), a
  // multi-page TIFF (read page by page too); written through a file, as
  // FreeImage writes them.
  for (const FREE_IMAGE_FORMAT format : {FIF_GIF, FIF_TIFF}) {
    const std::string temporary = directory + "/pages.tmp";
    if (FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(format, temporary.c_str(), TRUE, FALSE)) {
      for (int page = 0; page < 3; ++page) {
        FIBITMAP* frame = make_image(kinds[page == 1 ? 1 : 0], {12 + page, 5});
        FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, frame, "Comment", "page");
        FITAG* tag = FreeImage_CreateTag();
        const DWORD frame_time = 40 * (page + 1);
        FreeImage_SetTagKey(tag, "FrameTime");
        FreeImage_SetTagType(tag, FIDT_LONG);
        FreeImage_SetTagCount(tag, 1);
        FreeImage_SetTagLength(tag, 4);
        FreeImage_SetTagValue(tag, &frame_time);
        FreeImage_SetMetadata(FIMD_ANIMATION, frame, "FrameTime", tag);
        FreeImage_DeleteTag(tag);
        FreeImage_AppendPage(pages, frame);
        FreeImage_Unload(frame);
      }
      FreeImage_CloseMultiBitmap(pages, 0);
      if (FILE* file = std::fopen(temporary.c_str(), "rb")) {
        std::string bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
          bytes.append(buffer, n);
        std::fclose(file);
        const std::string path = directory + "/" + FreeImage_GetFormatFromFIF(format) + "-pages";
        if (write_seed(path, bytes, format, parameter++)) ++count;
        if (format == FIF_TIFF && write_seed(path + "-each", bytes, format, parameter++, -1, true))
          ++count;
      }
      std::remove(temporary.c_str());
    }
  }

  // Stacks of two and three pages of other sizes, each page read by itself:
  // grey, then 16-bit grey between grey pages (the last of three with LZW).
  for (const int page_count : {2, 3}) {
    const std::string temporary = directory + "/stack.tmp";
    FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(FIF_TIFF, temporary.c_str(), TRUE, FALSE);
    if (pages == nullptr) continue;
    for (int page = 0; page < page_count; ++page) {
      const image_kind& kind = kinds[page_count == 3 && page == 1 ? 6 : 0];
      FIBITMAP* grey = make_image(kind, {9 + 7 * page, 13 - 4 * page});
      FreeImage_AppendPage(pages, grey);
      FreeImage_Unload(grey);
    }
    FreeImage_CloseMultiBitmap(pages, page_count == 3 ? TIFF_LZW : TIFF_NONE);
    if (FILE* file = std::fopen(temporary.c_str(), "rb")) {
      std::string bytes;
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
      std::fclose(file);
      const std::string path = directory + "/TIFF-stack-" + std::to_string(page_count);
      if (write_seed(path, bytes, FIF_TIFF, parameter++, -1, true)) ++count;
    }
    std::remove(temporary.c_str());
  }

  std::vector<handmade_seed> handmade = handmade_seeds();
  FIBITMAP* frame = make_image(kinds[0], {16, 16});
  handmade.push_back({"MNG", FIF_MNG, mng_from_png(encoded(frame, FIF_PNG), 16, 16)});
  FreeImage_Unload(frame);
  int failures = 0;
  for (const handmade_seed& seed : handmade) {
    // A handmade file that its reader refuses would only pretend to cover it.
    if (!loads(seed.bytes, seed.format)) {
      std::fprintf(stderr, "make_seeds: the %s seed does not load\n", seed.name);
      ++failures;
      continue;
    }
    if (write_seed(directory + "/" + seed.name + "-handmade", seed.bytes, seed.format, parameter++))
      ++count;
  }
  std::printf("%d seeds written to %s\n", count, directory.c_str());
  return count > 0 && failures == 0 ? 0 : 1;
}
