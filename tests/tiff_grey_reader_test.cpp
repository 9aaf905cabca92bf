// Our grey TIFF reader against FreeImage's own load of the same bytes,
// property by property: files written here with libtiff in every layout the
// reader takes, files of real writers (Pillow, libtiff's tiffcp, ImageMagick,
// FreeImage), layouts it must decline, and damaged files, which it must
// decline unless it gives exactly FreeImage's bitmap.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "formats/tiff/tiff_grey_reader.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

using bytes = std::vector<uint8_t>;

// Both handlers add to this one counter. our_load zeroes it just before the read and checks it
// just after, so messages raised while a test writes its file or FreeImage loads it are not held
// against our reader.
int library_messages = 0;

void count_tiff_message(const char*, const char*, va_list) { ++library_messages; }
void count_freeimage_message(FREE_IMAGE_FORMAT, const char*) { ++library_messages; }

// Every message libtiff's process-wide handlers or FreeImage would print is
// counted instead.
class TiffGreyReader : public ::testing::Test {
 protected:
  void SetUp() override {
    TIFFSetErrorHandler(count_tiff_message);
    TIFFSetWarningHandler(count_tiff_message);
    FreeImage_SetOutputMessage(count_freeimage_message);
  }
  void TearDown() override {
    // A null handler makes libtiff drop its messages; it does not bring back the handler that was
    // installed before SetUp.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    FreeImage_SetOutputMessage(nullptr);
  }
};

bytes file_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector here, not an error, so the failure shows up
  // later in the loads that use the bytes.
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const bytes& content) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The shell
  // commands that read the file next depend on that.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

bitmap_ptr freeimage_load(const bytes& file) {
  // FreeImage reads straight from the caller's buffer and does not write to it, which is why the
  // const_cast is acceptable. The bitmap owns its pixels, so the stream can be closed before the
  // bitmap is returned; a failed load comes back as an empty pointer.
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()));
  FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_TIFF, memory, 0);
  FreeImage_CloseMemory(memory);
  return bitmap_ptr(bitmap);
}

// Our reader, which must print nothing whatever it decides.
bitmap_ptr our_load(const bytes& file, int threads) {
  const byte_source source = memory_byte_source(file.data(), file.size());
  library_messages = 0;
  bitmap_ptr bitmap(read_tiff_grey(source, threads));
  // This has to be EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_EQ(library_messages, 0);
  return bitmap;
}

// ASSERT guards whatever later lines rely on: non-null pointers, and equal width, height and pitch
// before rows are compared by address. Independent properties use EXPECT, so one run reports all
// that differ. A failed ASSERT leaves this function but not the caller, which goes on to its next
// thread count or trial.
void expect_same_bitmap(FIBITMAP* ours, FIBITMAP* theirs) {
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(FreeImage_GetImageType(ours), FreeImage_GetImageType(theirs));
  EXPECT_EQ(FreeImage_GetBPP(ours), FreeImage_GetBPP(theirs));
  ASSERT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(theirs));
  ASSERT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(theirs));
  ASSERT_EQ(FreeImage_GetPitch(ours), FreeImage_GetPitch(theirs));
  EXPECT_EQ(FreeImage_HasPixels(ours), FreeImage_HasPixels(theirs));
  // Whole scanlines, padding too.
  const unsigned pitch = FreeImage_GetPitch(ours);
  // The length is the pitch, not the width: a 13 pixel wide 8-bit row has a pitch of 16, so its 3
  // padding bytes must match too. Stopping at the first bad row avoids hundreds of messages for
  // one wrong image.
  for (unsigned y = 0; y < FreeImage_GetHeight(ours); ++y)
    ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(ours, static_cast<int>(y)),
                          FreeImage_GetScanLine(theirs, static_cast<int>(y)), pitch),
              0)
        << "scanline " << y;
  // The palette comparison below takes its length from our bitmap, so a differing count must stop
  // here or the memcmp could run past FreeImage's palette.
  ASSERT_EQ(FreeImage_GetColorsUsed(ours), FreeImage_GetColorsUsed(theirs));
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(theirs),
                        FreeImage_GetColorsUsed(ours) * sizeof(RGBQUAD)),
            0);
  EXPECT_EQ(FreeImage_GetColorType(ours), FreeImage_GetColorType(theirs));
  EXPECT_EQ(FreeImage_IsTransparent(ours), FreeImage_IsTransparent(theirs));
  EXPECT_EQ(FreeImage_GetTransparencyCount(ours), FreeImage_GetTransparencyCount(theirs));
  // All 256 entries are compared, including those beyond the transparency count.
  EXPECT_EQ(std::memcmp(FreeImage_GetTransparencyTable(ours), FreeImage_GetTransparencyTable(theirs), 256), 0);
  RGBQUAD our_background{}, their_background{};
  EXPECT_EQ(FreeImage_GetBackgroundColor(ours, &our_background),
            FreeImage_GetBackgroundColor(theirs, &their_background));
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(ours), FreeImage_GetDotsPerMeterX(theirs));
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(ours), FreeImage_GetDotsPerMeterY(theirs));
  EXPECT_EQ(FreeImage_GetICCProfile(ours)->size, FreeImage_GetICCProfile(theirs)->size);
  EXPECT_EQ(FreeImage_GetThumbnail(ours), nullptr);
  EXPECT_EQ(FreeImage_GetThumbnail(theirs), nullptr);
  // Walks the metadata models by their enum value, which works because they are numbered without
  // gaps. FIMD_NODATA is -1 and so stays outside the range.
  for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
    EXPECT_EQ(FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), ours),
              FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), theirs))
        << "model " << model;
}

// Our reader on 1, 3 and 8 threads against FreeImage on `reference` (the
// same file, or the same with SamplesPerPixel named).
void expect_taken(const bytes& file, const bytes& reference) {
  // Loaded once and shared by the three thread counts. If FreeImage cannot load the reference, the
  // null check in expect_same_bitmap fails, so a broken reference cannot pass unnoticed.
  bitmap_ptr theirs = freeimage_load(reference);
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    bitmap_ptr ours = our_load(file, threads);
    expect_same_bitmap(ours.get(), theirs.get());
  }
}

// The sum wraps modulo 256: x 40, y 10, page 0 gives 280 + 130 + 0 = 410, stored as 154. The x * y
// term keeps rows from being plain shifts of one another, and the page term gives each page of a
// file other pixels, so reading the wrong page is noticed.
uint8_t test_pixel(uint32_t x, uint32_t y, int page) {
  return static_cast<uint8_t>(x * 7 + y * 13 + (x * y) % 5 + page * 101);
}

// The cases fill this by position as far as tile_side and set later fields by name, so moving one
// of the leading fields would change what existing cases mean, possibly without a compile error.
struct written_tiff {
  std::string name;
  uint32_t width;
  uint32_t height;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  uint32_t rows_per_strip = 0;  // 0: one strip
  uint32_t tile_side = 0;       // 0: strips
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  int resolution_unit = -1;     // -1: none written
  float x_resolution = 0;       // 0: none written
  float y_resolution = 0;
  uint16_t orientation = 0;     // 0: none written
  bool big_endian = false;
  int pages = 1;
  // False leaves the SamplesPerPixel tag out, but just for one-sample files and when
  // write_with_libtiff is not told to name it anyway.
  bool names_samples = true;
  uint16_t bits = 8;
  uint16_t samples = 1;
  // Called for each page before its first pixels are written, as libtiff refuses changes to most
  // layout tags once writing has begun.
  std::function<void(TIFF*)> more = nullptr;
  // Whether the reader must give a bitmap equal to FreeImage's (true) or return null (false).
  bool taken = true;
};

// Named in ctest output by its case, not by a dump of its bytes.
void PrintTo(const written_tiff& wanted, std::ostream* out) { *out << wanted.name; }

// The file libtiff writes for `wanted`; with `name_samples` the
// SamplesPerPixel tag is written whatever `wanted` says.
bytes write_with_libtiff(const written_tiff& wanted, bool name_samples = false) {
  temporary_directory directory;
  const std::string path = directory.file("made.tif");
  // In libtiff's mode string the b means big-endian and the l little-endian; b is not the binary
  // flag of fopen.
  TIFF* tiff = TIFFOpen(path.c_str(), wanted.big_endian ? "wb" : "wl");
  // TIFFWriteDirectory at the end of each round closes the page and starts an empty directory, so
  // all the tags have to be set again for the next one.
  for (int page = 0; page < wanted.pages; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, wanted.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, wanted.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, wanted.bits);
    // With more than one sample the tag is always written, since a file without it is taken to
    // have one sample per pixel.
    if (wanted.names_samples || name_samples || wanted.samples != 1)
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, wanted.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, wanted.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // This must come before the predictor: libtiff knows the predictor tag only once a codec that
    // has one, such as LZW or Deflate, has been chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, wanted.compression);
    if (wanted.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, wanted.predictor);
    if (wanted.resolution_unit >= 0) TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, wanted.resolution_unit);
    if (wanted.x_resolution != 0) TIFFSetField(tiff, TIFFTAG_XRESOLUTION, wanted.x_resolution);
    if (wanted.y_resolution != 0) TIFFSetField(tiff, TIFFTAG_YRESOLUTION, wanted.y_resolution);
    if (wanted.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, wanted.orientation);
    if (wanted.more) wanted.more(tiff);
    // Bytes per pixel over all samples: 1 for 8-bit grey, 2 for 16-bit grey or grey with alpha, 3
    // for RGB. Each of a pixel's bytes gets the same test_pixel value.
    const uint32_t sample_bytes = wanted.bits / 8u * wanted.samples;
    if (wanted.tile_side != 0) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, wanted.tile_side);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, wanted.tile_side);
      bytes tile(size_t{wanted.tile_side} * wanted.tile_side * sample_bytes);
      // Tiles at the right and bottom edges are written whole. A 37x23 image with side 16 has
      // tiles at left 0, 16, 32 and top 0, 16, six in all, and the pattern runs on past the image,
      // so the unused part of a tile is not blank.
      for (uint32_t top = 0; top < wanted.height; top += wanted.tile_side)
        for (uint32_t left = 0; left < wanted.width; left += wanted.tile_side) {
          for (uint32_t k = 0; k < wanted.tile_side; ++k)
            for (uint32_t i = 0; i < wanted.tile_side * sample_bytes; ++i)
              tile[k * wanted.tile_side * sample_bytes + i] =
                  test_pixel(left + i / sample_bytes, top + k, page);
          TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
        }
    } else {
      // Zero means the full height, giving one strip; 0xFFFFFFFF, used by the damage tests, also
      // means one strip whatever the height.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                   wanted.rows_per_strip == 0 ? wanted.height : wanted.rows_per_strip);
      bytes row(size_t{wanted.width} * sample_bytes);
      for (uint32_t y = 0; y < wanted.height; ++y) {
        for (uint32_t i = 0; i < row.size(); ++i) row[i] = test_pixel(i / sample_bytes, y, page);
        TIFFWriteScanline(tiff, row.data(), y, 0);
      }
    }
    TIFFWriteDirectory(tiff);
  }
  // The last page is already written, so closing adds no further directory. It must precede
  // file_bytes, or buffered data could be absent from what is read back.
  TIFFClose(tiff);
  return file_bytes(path);
}

std::vector<written_tiff> written_cases() {
  const auto software = [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_SOFTWARE, "a writer"); };
  const auto icc = [](TIFF* tiff) {
    static const uint8_t profile[128] = {0, 0, 0, 128};
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, 128u, profile);
  };
  const auto fill_lsb = [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); };
  const auto signed_samples = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
  };
  const auto alpha = [](TIFF* tiff) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  };
  const uint16_t lzw = COMPRESSION_LZW, zip = COMPRESSION_ADOBE_DEFLATE;
  std::vector<written_tiff> cases = {
      {"1x1", 1, 1},
      {"1x1_lzw", 1, 1, lzw},
      {"1x9_rows_of_one", 1, 9, lzw, PREDICTOR_HORIZONTAL, 1},
      {"9x1", 9, 1, zip},
      {"13x5_odd_width", 13, 5},
      {"13x5_lzw_predictor", 13, 5, lzw, PREDICTOR_HORIZONTAL},
      {"600x400_strips_of_1", 600, 400, lzw, PREDICTOR_NONE, 1},
      {"600x400_strips_of_64", 600, 400, lzw, PREDICTOR_HORIZONTAL, 64},
      {"600x400_one_strip", 600, 400, lzw, PREDICTOR_HORIZONTAL, 0},
      {"600x400_uncompressed_one_strip", 600, 400},
      {"600x400_uncompressed_strips_of_7", 600, 400, COMPRESSION_NONE, PREDICTOR_NONE, 7},
      {"601x399_deflate", 601, 399, zip, PREDICTOR_NONE, 64},
      {"601x399_deflate_predictor", 601, 399, COMPRESSION_DEFLATE, PREDICTOR_HORIZONTAL, 16},
      {"600x400_tiles", 600, 400, lzw, PREDICTOR_HORIZONTAL, 0, 64},
      {"37x23_partial_tiles", 37, 23, zip, PREDICTOR_NONE, 0, 16},
      {"37x23_uncompressed_tiles", 37, 23, COMPRESSION_NONE, PREDICTOR_NONE, 0, 32},
  };
  written_tiff c{"inch_resolution", 31, 17, lzw};
  c.resolution_unit = RESUNIT_INCH, c.x_resolution = 72.0f, c.y_resolution = 300.5f;
  cases.push_back(c);
  c = {"centimetre_resolution", 31, 17, lzw};
  c.resolution_unit = RESUNIT_CENTIMETER, c.x_resolution = 118.11f, c.y_resolution = 40.0f;
  cases.push_back(c);
  c = {"resolution_without_unit", 31, 17};
  c.resolution_unit = RESUNIT_NONE, c.x_resolution = 96.0f, c.y_resolution = 96.0f;
  cases.push_back(c);
  c = {"unit_without_resolution", 31, 17};
  c.resolution_unit = RESUNIT_CENTIMETER;
  cases.push_back(c);
  // No unit and a resolution of 0 on one axis: FreeImage keeps its own.
  c = {"no_unit_and_no_y_resolution", 31, 17};
  c.resolution_unit = RESUNIT_NONE, c.x_resolution = 96.0f;
  c.more = [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 0.0); };
  cases.push_back(c);
  c = {"no_unit_and_no_x_resolution", 31, 17};
  c.resolution_unit = RESUNIT_NONE, c.y_resolution = 96.0f;
  c.more = [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 0.0); };
  cases.push_back(c);
  c = {"min_is_white", 31, 17, lzw, PREDICTOR_HORIZONTAL};
  c.photometric = PHOTOMETRIC_MINISWHITE;
  cases.push_back(c);
  c = {"orientation_bottom_right", 31, 17, lzw, PREDICTOR_NONE, 4};
  c.orientation = ORIENTATION_BOTRIGHT;
  cases.push_back(c);
  c = {"big_endian", 31, 17, lzw, PREDICTOR_HORIZONTAL, 4};
  c.big_endian = true;
  cases.push_back(c);
  c = {"three_pages", 31, 17, lzw, PREDICTOR_NONE, 8};
  c.pages = 3;
  cases.push_back(c);
  c = {"no_samples_per_pixel", 33, 21, lzw, PREDICTOR_NONE, 5};
  c.names_samples = false;
  cases.push_back(c);
  // Declined.
  c = {"16_bit", 31, 17};
  c.bits = 16, c.taken = false;
  cases.push_back(c);
  c = {"grey_and_alpha", 31, 17};
  c.samples = 2, c.more = alpha, c.taken = false;
  cases.push_back(c);
  c = {"rgb", 31, 17};
  c.samples = 3, c.photometric = PHOTOMETRIC_RGB, c.taken = false;
  cases.push_back(c);
  c = {"software_tag", 31, 17};
  c.more = software, c.taken = false;
  cases.push_back(c);
  c = {"icc_profile", 31, 17};
  c.more = icc, c.taken = false;
  cases.push_back(c);
  c = {"fill_order_lsb", 31, 17};
  c.more = fill_lsb, c.taken = false;
  cases.push_back(c);
  c = {"signed_samples", 31, 17};
  c.more = signed_samples, c.taken = false;
  cases.push_back(c);
  c = {"packbits", 31, 17, COMPRESSION_PACKBITS};
  c.taken = false;
  cases.push_back(c);
  return cases;
}

// Deriving from the fixture as well as the parameter interface gives each case the counting
// message handlers that our_load relies on.
class WrittenTiff : public TiffGreyReader, public ::testing::WithParamInterface<written_tiff> {};

TEST_P(WrittenTiff, IsFreeImagesBitmapOrDeclined) {
  const written_tiff& wanted = GetParam();
  const bytes file = write_with_libtiff(wanted);
  if (!wanted.taken) {
    EXPECT_EQ(our_load(file, 4), nullptr);
    return;
  }
  expect_taken(file, wanted.names_samples ? file : write_with_libtiff(wanted, true));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which any case added to written_cases has to respect.
INSTANTIATE_TEST_SUITE_P(Layouts, WrittenTiff, ::testing::ValuesIn(written_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TiffGreyReader, DeclinesBigTiff) {
  temporary_directory directory;
  const std::string path = directory.file("big.tif");
  // The 8 in the mode asks libtiff for BigTIFF, whose header and directory use 8-byte offsets.
  TIFF* tiff = TIFFOpen(path.c_str(), "w8");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, const_cast<uint8_t*>(row), y, 0);
  TIFFClose(tiff);
  const bytes file = file_bytes(path);
  // Shows first that the file itself is sound, so the null from our reader below is a decision
  // about the format and not the result of a badly written file.
  ASSERT_NE(freeimage_load(file), nullptr);
  EXPECT_EQ(our_load(file, 2), nullptr);
}

// --- Files of real writers ---------------------------------------------

bool have(const std::string& path) { return file_exists(path); }

// Runs a shell command in `directory`; true when it succeeded.
bool shell(const temporary_directory& directory, const std::string& command) {
  // Going through sh lets a command chain steps with &&. A failing command is recorded as a test
  // failure here, and the returned false lets the caller skip to its next case.
  const program_run run = run_command(directory.path, {"/bin/sh", "-c", command});
  EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
  return run.status == 0;
}

// Arguments are width, height, file name, compression and an optional resolution; the word raw
// leaves the compression option out. The pixel formula is test_pixel's for page 0, with % 256
// written out because Python integers do not wrap.
const char* const pillow_script = R"(
import sys
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
image = Image.new("L", (w, h))
image.putdata([(x * 7 + y * 13 + (x * y) % 5) % 256 for y in range(h) for x in range(w)])
kwargs = {"compression": sys.argv[4]} if sys.argv[4] != "raw" else {}
if len(sys.argv) > 5: kwargs["dpi"] = (float(sys.argv[5]), float(sys.argv[5]))
image.save(sys.argv[3], **kwargs)
)";

TEST_F(TiffGreyReader, PillowFilesAreReadAsFreeImageReadsThemMended) {
  if (!have("/usr/bin/python3") || !have("/usr/bin/tiffset")) GTEST_SKIP() << "needs Pillow and tiffset";
  temporary_directory directory;
  write_file(directory.file("write.py"), pillow_script);
  const std::vector<std::string> runs = {"600 400 raw", "600 400 tiff_lzw", "601 399 tiff_adobe_deflate 300",
                                         "1 1 tiff_lzw", "37 23 raw 72.5"};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]);
    const std::string name = "pillow" + std::to_string(i) + ".tif";
    std::string arguments = runs[i];
    // The two finds locate the space after the height, and the file name goes in there: "600 400
    // raw" becomes "600 400 pillow0.tif raw", the order the script expects.
    arguments.insert(arguments.find(' ', arguments.find(' ') + 1), " " + name);
    // Tag 277 is SamplesPerPixel. It is set on a copy, so our reader still gets the bytes exactly
    // as Pillow wrote them while FreeImage reads the copy.
    if (!shell(directory, "/usr/bin/python3 write.py " + arguments) ||
        !shell(directory, "cp " + name + " named.tif && /usr/bin/tiffset -s 277 1 named.tif"))
      continue;
    expect_taken(file_bytes(directory.file(name)), file_bytes(directory.file("named.tif")));
  }
}

// The test image, written by FreeImage as PNG for the other writers to read.
void write_source_png(const std::string& path, unsigned width, unsigned height) {
  // The pattern is flipped vertically: with height 400, row 0 of the callback takes the pattern's
  // row 399.
  bitmap_ptr image = make_grey(width, height, [&](unsigned x, unsigned y) {
    return test_pixel(x, height - 1 - y, 0);
  });
  save(image.get(), FIF_PNG, path);
}

TEST_F(TiffGreyReader, LibtiffToolFilesAreFreeImagesBitmaps) {
  if (!have("/usr/bin/tiffcp")) GTEST_SKIP() << "needs libtiff's tools";
  temporary_directory directory;
  written_tiff plain{"plain", 601, 401};
  write_bytes(directory.file("plain.tif"), write_with_libtiff(plain));
  // In tiffcp's options :2 asks for the horizontal predictor, -r sets the rows per strip, -t with
  // -w and -l makes tiles, and -B writes big-endian. The 64 by 32 tiles cover a shape
  // write_with_libtiff cannot make, as its tiles are square.
  for (const std::string options :
       {"-c lzw:2 -r 64", "-c lzw -r 1", "-c zip:2 -r 16", "-c none", "-c lzw:2 -t -w 64 -l 32",
        "-c zip -t -w 16 -l 16", "-B -c lzw:2 -r 8"}) {
    SCOPED_TRACE(options);
    if (!shell(directory, "/usr/bin/tiffcp " + options + " plain.tif copy.tif")) continue;
    const bytes file = file_bytes(directory.file("copy.tif"));
    expect_taken(file, file);
  }
}

TEST_F(TiffGreyReader, ImageMagickFilesAreFreeImagesBitmaps) {
  if (!have("/usr/bin/convert-im6.q16")) GTEST_SKIP() << "needs ImageMagick";
  temporary_directory directory;
  write_source_png(directory.file("source.png"), 600, 400);
  for (const std::string options :
       {"-compress lzw", "-compress zip", "-compress none", "-compress lzw -define tiff:rows-per-strip=64",
        "-compress zip -define tiff:tile-geometry=128x128", "-units PixelsPerCentimeter -density 40"}) {
    SCOPED_TRACE(options);
    // All rounds write the same out.tif, so after a failed command the round is skipped rather
    // than comparing the file left by the one before.
    if (!shell(directory, "/usr/bin/convert-im6.q16 source.png -depth 8 " + options + " out.tif"))
      continue;
    const bytes file = file_bytes(directory.file("out.tif"));
    expect_taken(file, file);
  }
}

TEST_F(TiffGreyReader, FreeImageFilesAreFreeImagesBitmaps) {
  for (const int flags : {TIFF_DEFAULT, TIFF_NONE, TIFF_ADOBE_DEFLATE, TIFF_LZW}) {
    SCOPED_TRACE(flags);
    bitmap_ptr image = make_grey(601, 399, [](unsigned x, unsigned y) { return test_pixel(x, y, 0); });
    FreeImage_SetDotsPerMeterX(image.get(), 3937);
    FreeImage_SetDotsPerMeterY(image.get(), 1000);
    FIMEMORY* memory = FreeImage_OpenMemory();
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_TIFF, image.get(), memory, flags));
    BYTE* data = nullptr;
    DWORD size = 0;
    // The pointer leads into the memory stream's own buffer and dies with it, so the bytes are
    // copied into file before the stream is closed.
    FreeImage_AcquireMemory(memory, &data, &size);
    const bytes file(data, data + size);
    FreeImage_CloseMemory(memory);
    expect_taken(file, file);
  }
}

// --- Damaged files -----------------------------------------------------

// The values of the classic little-endian TIFF's first directory entry for
// `tag` (SHORT or LONG), read and written in place.
struct entry_values {
  // Holding the vector and an offset, not a pointer, keeps this usable when the vector's storage
  // moves, but the vector itself must outlive it.
  bytes& file;
  uint64_t at;  // the values' offset
  uint32_t count;
  uint16_t type;
  uint32_t get(uint32_t i) const {
    const uint64_t p = at + i * (type == TIFF_SHORT ? 2 : 4);
    // The top byte is widened to unsigned before its shift, since a byte of 128 or more shifted by
    // 24 would not fit a signed int.
    return type == TIFF_SHORT ? file[p] | file[p + 1] << 8
                              : file[p] | file[p + 1] << 8 | file[p + 2] << 16 | uint32_t{file[p + 3]} << 24;
  }
  // Writes the low bytes first, two for SHORT and four for LONG, and drops higher bits: 60000 is
  // 0xEA60 and is stored as 60 EA in a SHORT. The index is not checked against count.
  void set(uint32_t i, uint32_t value) {
    const uint64_t p = at + i * (type == TIFF_SHORT ? 2 : 4);
    for (int k = 0; k < (type == TIFF_SHORT ? 2 : 4); ++k) file[p + k] = static_cast<uint8_t>(value >> (8 * k));
  }
};

// Starts at the highest byte and shifts down to the lowest, so the bytes 34 12 give 0x1234. The
// result holds at most four bytes.
uint32_t little(const bytes& file, uint64_t at, int count) {
  uint32_t value = 0;
  for (int k = count - 1; k >= 0; --k) value = value << 8 | file[at + k];
  return value;
}

entry_values find_entry(bytes& file, uint16_t tag) {
  // Bytes 4 to 7 of the header hold the first directory's offset. There a 2-byte entry count is
  // followed by 12-byte entries: tag, type, count, then the values or their offset.
  const uint32_t directory = little(file, 4, 4);
  const uint32_t entries = little(file, directory, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 2 + uint64_t{i} * 12;
    if (little(file, entry, 2) != tag) continue;
    const auto type = static_cast<uint16_t>(little(file, entry + 2, 2));
    const uint32_t count = little(file, entry + 4, 4);
    // Values of up to four bytes in total sit in the entry itself, larger ones elsewhere: two
    // SHORTs are inline, three are not, and of LONGs just a single one is.
    const bool inline_values = count * (type == TIFF_SHORT ? 2u : 4u) <= 4;
    return {file, inline_values ? entry + 8 : little(file, entry + 8, 4), count, type};
  }
  ADD_FAILURE() << "no tag " << tag;
  return {file, 0, 0, 0};
}

// Wide enough for its strips to be read on several threads.
bytes damage_base(uint16_t compression, uint32_t rows_per_strip, uint32_t tile_side = 0) {
  // With 8 rows per strip this makes 16 strips of 32 KiB before compression; with tiles of side 64
  // it makes 128 tiles of 4 KiB.
  written_tiff wanted{"base", 4096, 128, compression, PREDICTOR_HORIZONTAL, rows_per_strip, tile_side};
  if (compression == COMPRESSION_NONE) wanted.predictor = PREDICTOR_NONE;
  return write_with_libtiff(wanted);
}

TEST_F(TiffGreyReader, DeclinesDamagedStrips) {
  struct damage {
    std::string name;
    uint16_t compression;
    std::function<void(bytes&)> apply;
  };
  const std::vector<damage> damages = {
      {"cut in the last strip", COMPRESSION_LZW,
       [](bytes& f) {
         entry_values offsets = find_entry(f, TIFFTAG_STRIPOFFSETS);
         // The argument is worked out before the resize, while the directory can still be read.
         // Three bytes of the last strip stay and whatever is stored after them goes.
         f.resize(offsets.get(offsets.count - 1) + 3);
       }},
      {"cut uncompressed strip", COMPRESSION_NONE,
       [](bytes& f) {
         entry_values offsets = find_entry(f, TIFFTAG_STRIPOFFSETS);
         f.resize(offsets.get(offsets.count - 1) + 10);
       }},
      {"bad LZW codes", COMPRESSION_LZW,
       [](bytes& f) {
         entry_values offsets = find_entry(f, TIFFTAG_STRIPOFFSETS);
         entry_values counts = find_entry(f, TIFFTAG_STRIPBYTECOUNTS);
         // The strip's first two bytes are kept, so it still begins like LZW data and the fault
         // comes during decoding.
         std::memset(&f[offsets.get(1) + 2], 0xFF, counts.get(1) - 2);
       }},
      {"strip byte count short", COMPRESSION_LZW,
       [](bytes& f) {
         entry_values counts = find_entry(f, TIFFTAG_STRIPBYTECOUNTS);
         // The strip's bytes are all still in the file; only the stated length is halved, so
         // decoding runs out of input before the eight rows are full.
         counts.set(2, counts.get(2) / 2);
       }},
      {"strip byte count short, deflate", COMPRESSION_ADOBE_DEFLATE,
       [](bytes& f) {
         entry_values counts = find_entry(f, TIFFTAG_STRIPBYTECOUNTS);
         counts.set(2, counts.get(2) / 2);
       }},
      {"strip byte count zero", COMPRESSION_LZW,
       [](bytes& f) { find_entry(f, TIFFTAG_STRIPBYTECOUNTS).set(1, 0); }},
      {"strip byte count past the end", COMPRESSION_LZW,
       [](bytes& f) { find_entry(f, TIFFTAG_STRIPBYTECOUNTS).set(1, 1u << 30); }},
      {"strip offset past the end", COMPRESSION_NONE,
       [](bytes& f) { find_entry(f, TIFFTAG_STRIPOFFSETS).set(1, 1u << 30); }},
  };
  // A claim of 60000 x 60000 pixels from one small LZW strip: declined
  // before a bitmap of 3.4 GiB is allocated.
  {
    // The unlimited rows per strip matter: with the height changed to 60000 the file still
    // describes a single strip, so its one offset and count remain consistent with the claim.
    written_tiff wanted{"claim", 64, 64, COMPRESSION_LZW, PREDICTOR_NONE, 0xFFFFFFFFu};
    bytes file = write_with_libtiff(wanted);
    // 60000 fits in 16 bits, so the edit works whether libtiff stored the dimension as SHORT or
    // LONG.
    find_entry(file, TIFFTAG_IMAGEWIDTH).set(0, 60000);
    find_entry(file, TIFFTAG_IMAGELENGTH).set(0, 60000);
    EXPECT_EQ(our_load(file, 4), nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so the limit is 1 GiB. It is the peak of the whole
    // process so far and never falls, so memory used by tests run earlier in the same process
    // counts as well.
    EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kilobytes at the peak";
  }
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    bytes file = damage_base(d.compression, 8);
    d.apply(file);
    EXPECT_EQ(our_load(file, 4), nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kilobytes at the peak";
  }
}

// Bytes changed at random in the strips or tiles: each file is declined or
// read exactly as FreeImage reads it. (Found so: a damaged Deflate strip can
// decode short without an error, and FreeImage's reader then keeps the
// last strip's bytes there.)
TEST_F(TiffGreyReader, RandomDamageNeverGivesAnotherBitmap) {
  // A fixed seed makes a failure repeatable. The generator runs on through all codings and trials,
  // so changing the order or number of trials changes the damage done in later ones.
  std::mt19937 random(21);
  struct coding {
    uint16_t compression;
    uint32_t tile_side;
  };
  for (const coding c : {coding{COMPRESSION_LZW, 0}, coding{COMPRESSION_ADOBE_DEFLATE, 0},
                         coding{COMPRESSION_NONE, 0}, coding{COMPRESSION_ADOBE_DEFLATE, 64},
                         coding{COMPRESSION_LZW, 64}}) {
    const uint16_t compression = c.compression;
    bytes base = damage_base(compression, 8, c.tile_side);
    const entry_values offsets =
        find_entry(base, c.tile_side != 0 ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    // Damage falls from the start of the first strip or tile up to the start of the last, which
    // leaves the last one and the directory's values as they were; this relies on the offsets
    // rising.
    const uint32_t first = offsets.get(0);
    const uint32_t end = offsets.get(offsets.count - 1);
    int declined = 0;
    for (int trial = 0; trial < 60; ++trial) {
      bytes file = base;
      // One to four bytes are changed, in turn over the trials. A random byte can equal the one it
      // replaces, so a file may even stay whole.
      const int changes = 1 + trial % 4;
      for (int k = 0; k < changes; ++k)
        file[first + random() % (end - first)] = static_cast<uint8_t>(random());
      bitmap_ptr ours = our_load(file, 3);
      if (ours == nullptr) {
        ++declined;
        continue;
      }
      SCOPED_TRACE("compression " + std::to_string(compression) + " tile " +
                   std::to_string(c.tile_side) + " trial " + std::to_string(trial));
      bitmap_ptr theirs = freeimage_load(file);
      expect_same_bitmap(ours.get(), theirs.get());
    }
    // At least one of the 60 LZW files has to be declined, which shows that the damage really
    // reaches coded data. Uncompressed strips cannot be held to this, since any byte there is a
    // valid pixel.
    if (compression == COMPRESSION_LZW) {
      EXPECT_GT(declined, 0);
    }
  }
}

// --- Deflate strips that run past their end ----------------------------

// The strip's pixels, and after them `overrun` bytes more: the run of
// equal bytes that closes the strip carries on past its end as one match,
// which the decoder leaves unwritten, so that the strip's last bytes keep
// what the buffer held before it (see tiff_grey_reader.cpp).
bytes deflate_strip(const bytes& pixels, uint32_t closing_run, uint32_t overrun) {
  bytes data = pixels;
  if (overrun != 0) {
    const uint8_t closing = static_cast<uint8_t>(data[data.size() - closing_run - 1] ^ 0x5A);
    std::fill(data.end() - closing_run, data.end(), closing);
    data.insert(data.end(), overrun, closing);
  }
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  bytes coded(size);
  EXPECT_EQ(compress2(coded.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  coded.resize(size);
  return coded;
}

// A Deflate TIFF of `strips` strips of 8 rows whose strip k closes with a
// run of closing_run(k) bytes that runs past its end (none for 0).
bytes overrunning_deflate_tiff(uint32_t width, uint32_t strips,
                               const std::function<uint32_t(uint32_t)>& closing_run) {
  temporary_directory directory;
  const std::string path = directory.file("overrun.tif");
  constexpr uint32_t rows = 8;
  TIFF* tiff = TIFFOpen(path.c_str(), "wl");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, strips * rows);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
  std::mt19937 random(5);
  for (uint32_t strip = 0; strip < strips; ++strip) {
    bytes pixels(size_t{width} * rows);
    for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(1 + random() % 255);
    const uint32_t run = closing_run(strip);
    bytes coded = deflate_strip(pixels, run, run == 0 ? 0 : 100);
    TIFFWriteRawStrip(tiff, strip, coded.data(), static_cast<tmsize_t>(coded.size()));
  }
  TIFFClose(tiff);
  return file_bytes(path);
}

// Read on several threads, a run of strips that starts after the first
// starts from the buffer FreeImage's one reader would hold there: a strip
// running past its end keeps the bytes of the whole strip before it. Where
// that strip itself ran past its end, what the buffer held is not known:
// the file is declined or read as FreeImage reads it.
TEST_F(TiffGreyReader, DeflateStripsRunningPastTheirEndGiveFreeImagesBitmap) {
  // 27 strips: on 3 or more threads the runs start at strips 9 and 18.
  // Every strip runs past its end but those before a run's start.
  const bytes most = overrunning_deflate_tiff(512, 27, [](uint32_t k) { return k % 3 == 2 ? 0u : 40u; });
  expect_taken(most, most);

  // Each strip leaves fewer or more bytes than the strip before: the
  // earlier strips' bytes show through.
  const bytes every_one =
      overrunning_deflate_tiff(512, 27, [](uint32_t k) { return 10 + 10 * (k % 5); });
  bitmap_ptr theirs = freeimage_load(every_one);
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    bitmap_ptr ours = our_load(every_one, threads);
    if (threads == 1) {
      ASSERT_NE(ours, nullptr);
    }
    if (ours != nullptr) expect_same_bitmap(ours.get(), theirs.get());
  }
}

// --- Many strips, and handles that cannot open -------------------------

int threads_in_process() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Each thread's handle holds the whole strip tables, 16 bytes a strip:
// 2^19 strips of one row are 8 MiB a handle, so the 64 MiB the tables of a
// read may take give 8 threads, however many are asked for. (Counted in a
// child of fork(), whose thread pool starts empty: a pool's threads stay.)
TEST_F(TiffGreyReader, ManyStripsAreReadOnNoMoreThreadsThanTheirTablesAllow) {
  constexpr uint32_t width = 8, height = uint32_t{1} << 19;
  const bytes file = write_with_libtiff({"many_strips", width, height, COMPRESSION_NONE,
                                         PREDICTOR_NONE, 1});
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    alarm(120);
    const byte_source source = memory_byte_source(file.data(), file.size());
    bitmap_ptr bitmap(read_tiff_grey(source, 16));
    std::string seen = bitmap == nullptr ? "declined" : "";
    for (uint32_t y = 0; bitmap != nullptr && y < height && seen.empty(); ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (FreeImage_GetScanLine(bitmap.get(), static_cast<int>(height - 1 - y))[x] !=
            test_pixel(x, y, 0))
          seen = "wrong pixel at row " + std::to_string(y);
    if (seen.empty()) seen = std::to_string(threads_in_process()) + " threads";
    _exit(write(ends[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  close(ends[1]);
  const std::string seen = read_all(ends[0]);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, "8 threads");
}

// The file in memory, as the reader's first handle sees it; every other
// thread finds nothing at its start, so its handle cannot open. The first
// handle's thread, once it reads pixels, waits until another thread has
// tried, so that the read is sure to need a second handle.
struct header_for_one_thread {
  const bytes& file;
  uint64_t pixels_from;  // to the end of the last strip
  uint64_t pixels_to;
  std::thread::id first;
  std::mutex lock;
  std::condition_variable changed;
  bool other_tried = false;
};

size_t read_header_for_one_thread(const byte_source& source, uint64_t offset, void* buffer,
                                  size_t count) {
  auto& state = *static_cast<header_for_one_thread*>(const_cast<void*>(source.context));
  std::unique_lock<std::mutex> held(state.lock);
  if (std::this_thread::get_id() != state.first && offset == 0) {
    state.other_tried = true;
    state.changed.notify_all();
    return 0;
  }
  if (std::this_thread::get_id() == state.first && offset >= state.pixels_from &&
      offset < state.pixels_to)
    state.changed.wait_for(held, std::chrono::minutes(1), [&] { return state.other_tried; });
  held.unlock();
  if (offset >= state.file.size()) return 0;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(count, state.file.size() - offset));
  std::memcpy(buffer, state.file.data() + offset, length);
  return length;
}

// A thread whose handle cannot open leaves its strips unread: the file is
// declined, not given with holes.
TEST_F(TiffGreyReader, DeclinesAFileAHelperThreadCannotOpen) {
  for (const uint16_t compression : {COMPRESSION_LZW, COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    bytes file = damage_base(compression, 8);
    const entry_values offsets = find_entry(file, TIFFTAG_STRIPOFFSETS);
    const entry_values counts = find_entry(file, TIFFTAG_STRIPBYTECOUNTS);
    const uint32_t last = offsets.count - 1;
    header_for_one_thread state{file, offsets.get(0), offsets.get(last) + uint64_t{counts.get(last)},
                                std::this_thread::get_id(), {}, {}, false};
    const byte_source source{&state, file.size(), read_header_for_one_thread};
    library_messages = 0;
    bitmap_ptr bitmap(read_tiff_grey(source, 2));
    EXPECT_TRUE(state.other_tried);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(library_messages, 0);
  }
}

}  // namespace
