// Runs the built program the way users do and checks what it prints, its
// exit status and what it leaves in the working directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/held_run.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

// Compared as exact text, final newline included. The help test also requires the long help to
// begin with it.
const std::string usage =
    "Usage : shadefix <input_file> <radius (double)> <amount (double)> <threshold (int)> "
    "<rescale_mode (bool)> <rescale_ratio (int)>\n";
// This message has no newline at its end, unlike the others in the table, and the comparison is
// exact.
const std::string palettized = "This is a palettized 8-bit bitmap - convert it to greyscale.";
// Builds the library's report followed by the program's own line. The sizes are those of the input
// image, because the corrected result has the same size as its input.
std::string ico_too_large(unsigned width, unsigned height) {
  return "\n*** ICO Format\nUnsupported icon size: width x height = " + std::to_string(width) +
         " x " + std::to_string(height) +
         " ***\nCould not write \"out.ico\": the image could not be encoded.\n";
}

// Brightness falls by 2 per column and 1.5 per row, and cells get half of it: (0, 0) is a cell and
// gives 100, while (3, 0) is background and gives 194. The value must not fall below zero before
// the cast. The largest use, 64 x 48, still leaves 200 - 126 - 70.5 = 3.5 at its last pixel.
uint8_t shaded(unsigned x, unsigned y) {
  // Cells on a background whose brightness falls across the image.
  const double light = 200.0 - 2.0 * x - 1.5 * y;
  const bool cell = (x % 9 < 3) && (y % 7 < 2);
  return static_cast<uint8_t>(cell ? light * 0.5 : light);
}

// Fixture files, each written on demand into the run's directory.
void write_fixture(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  if (name == "grey.png" || name == "grey.tif" || name == "100% grey.png" || name == "-o" ||
      name == "-x") {
    bitmap_ptr grey = make_grey(40, 30, shaded);
    save(grey.get(), name == "grey.tif" ? FIF_TIFF : FIF_PNG, path);
  } else if (name == "tiny.png") {
    save(make_grey(2, 2, shaded).get(), FIF_PNG, path);
  } else if (name == "large.png") {
    save(make_grey(2000, 2000, [](unsigned x, unsigned y) { return (x ^ y) & 255; }).get(),
         FIF_PNG, path);
  } else if (name == "grey-alpha.tif") {
    write_grey_alpha_tiff(path, 40, 30, shaded);
  } else if (name == "rgb.png") {
    save(make_bitmap(4, 4, 24, std::vector<uint8_t>(48, 90)).get(), FIF_PNG, path);
  } else if (name == "grey16.png" || name == "grey16.tif" || name == "grey16.pgm") {
    bitmap_ptr deep(FreeImage_AllocateT(FIT_UINT16, 4, 4, 16));
    save(deep.get(),
         name == "grey16.png" ? FIF_PNG : name == "grey16.tif" ? FIF_TIFF : FIF_PGMRAW, path);
  } else if (name == "mono.bmp") {
    bitmap_ptr mono(FreeImage_Allocate(8, 8, 1));
    save(mono.get(), FIF_BMP, path);
  } else if (name == "palette.bmp" || name == "inverted.bmp") {
    bitmap_ptr indexed = make_grey(6, 6, [](unsigned x, unsigned) { return x * 20; });
    RGBQUAD* palette = FreeImage_GetPalette(indexed.get());
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<BYTE>(name == "inverted.bmp" ? 255 - i : i);
      palette[i] = RGBQUAD{level, level, level, 0};
    }
    if (name == "palette.bmp") palette[20].rgbRed = 255;
    save(indexed.get(), FIF_BMP, path);
  } else if (name == "notes.txt" || name == "notes.png" || name == "fax.g3") {
    write_file(path, "not an image\n");
  } else if (name == "truncated.png") {
    write_file(path, std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  } else if (name == "header-only.png") {
    // A 40 x 30 image cut just after the name of its first data chunk.
    save(make_grey(40, 30, shaded).get(), FIF_PNG, path);
    const std::string whole = read_file(path);
    write_file(path, whole.substr(0, whole.find("IDAT") + 4));
  } else if (name == "grey.j2k") {
    // The JPEG 2000 writer takes no side below 32 pixels.
    save(make_grey(64, 48, shaded).get(), FIF_J2K, path);
  } else if (name == "png-named.bmp") {
    save(make_grey(40, 30, shaded).get(), FIF_PNG, path);
  }
}

// One row of the table below: what lies in the directory, how the program is called, and the
// complete visible outcome. Standard error has no field because it must be empty for every row.
struct ending {
  const char* name;
  // Names understood by write_fixture. They double as the expected directory listing after the
  // run, so inputs must survive and nothing else may appear.
  std::vector<std::string> fixtures;
  std::vector<std::string> arguments;
  // The full standard output, compared exactly. Messages of the library and of the program both
  // arrive here, in this order.
  std::string out;
  int status;
  // Whether filtered.tif, the default output name, must exist afterwards. Rows that use -o all end
  // in failure or usage, so the flag is false for them.
  bool writes;
};

const std::vector<ending> endings = {
    {"no arguments", {}, {}, usage, 2, false},
    {"--version", {}, {"--version"}, "shadefix " SHADEFIX_VERSION "\n", 0, false},
    {"-h with another argument", {}, {"-h", "--version"}, usage, 2, false},
    {"--help as the input file", {}, {"--help", "5", "1", "1"},
     "File \"--help\" is not in an image format that can be read.\n", 1, false},
    {"three arguments", {"grey.png"}, {"grey.png", "5", "1"}, usage, 2, false},
    {"unknown format", {"notes.txt"}, {"notes.txt", "5", "1", "1"},
     "File \"notes.txt\" is not in an image format that can be read.\n", 1, false},
    // FreeImage knows G3 fax by its name but has no reader for it.
    {"format without a reader", {"fax.g3"}, {"fax.g3", "5", "1", "1"},
     "File \"fax.g3\" is not in an image format that can be read.\n", 1, false},
    {"missing file without extension", {}, {"missing", "5", "1", "1"},
     "File \"missing\" is not in an image format that can be read.\n", 1, false},
    {"missing file", {}, {"missing.png", "5", "1", "1"},
     "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n"
     "File \"missing.png\" not found.\n",
     1, false},
    {"missing file of a format answered before decoding", {}, {"missing.exr", "5", "1", "1"},
     "\n*** EXR Format\nFreeImage_Load: failed to open file missing.exr ***\n"
     "File \"missing.exr\" not found.\n",
     1, false},
    {"missing file of a refused format", {}, {"missing.psd", "5", "1", "1"},
     "\n*** PSD Format\nFreeImage_Load: failed to open file missing.psd ***\n"
     "File \"missing.psd\" not found.\n",
     1, false},
    {"missing file with a very long name", {}, {std::string(600, 'a') + ".png", "5", "1", "1"},
     "\n*** PNG Format\nFreeImage_Load: failed to open file " + std::string(600, 'a') +
         ".png ***\nFile \"" + std::string(600, 'a') + ".png\" not found.\n",
     1, false},
    {"per-cent signs in the path", {}, {"%s%n%d.png", "5", "1", "1"},
     "\n*** PNG Format\nFreeImage_Load: failed to open file %s%n%d.png ***\n"
     "File \"%s%n%d.png\" not found.\n",
     1, false},
    {"unrecognised content, readable extension", {"notes.png"}, {"notes.png", "5", "1", "1"},
     "File \"notes.png\" not found.\n", 1, false},
    {"truncated file", {"truncated.png"}, {"truncated.png", "5", "1", "1"},
     "\n*** PNG Format\nRead error: invalid or corrupted PNG file ***\n"
     "File \"truncated.png\" not found.\n",
     1, false},
    {"content decides over the extension", {"png-named.bmp"}, {"png-named.bmp", "5", "1", "1"}, "",
     0, true},
    {"colour image", {"rgb.png"}, {"rgb.png", "5", "1", "1"}, "Unsupported color mode.\n", 1, false},
    {"16-bit greyscale", {"grey16.png"}, {"grey16.png", "5", "1", "1"},
     "Unsupported color mode.\n", 1, false},
    // Refused from the header, before decoding.
    {"16-bit greyscale TIFF", {"grey16.tif"}, {"grey16.tif", "5", "1", "1"},
     "Unsupported color mode.\n", 1, false},
    {"16-bit greyscale PGM", {"grey16.pgm"}, {"grey16.pgm", "5", "1", "1", "1", "2"},
     "Unsupported color mode.\n", 1, false},
    {"16-bit greyscale with a level", {"grey16.png"}, {"--level", "300", "grey16.png", "5", "1", "1"},
     "Unsupported color mode.\n", 1, false},
    {"1-bit image", {"mono.bmp"}, {"mono.bmp", "5", "1", "1"}, "Unsupported color mode.\n", 1, false},
    {"colour palette", {"palette.bmp"}, {"palette.bmp", "5", "1", "1"}, palettized, 1, false},
    {"white-to-black ramp", {"inverted.bmp"}, {"inverted.bmp", "5", "1", "1"}, palettized, 1, false},
    {"direct mode", {"grey.png"}, {"grey.png", "5", "1", "1"}, "", 0, true},
    {"reduced mode", {"grey.png"}, {"grey.png", "2", "1", "1", "1"}, "", 0, true},
    {"path with a space and a per-cent sign", {"100% grey.png"}, {"100% grey.png", "5", "x", "y"},
     "", 0, true},
    {"ratio 0", {"grey.png"}, {"grey.png", "2", "1", "1", "1", "0"},
     "Invalid rescale ratio \"0\": it must be at least 1.\n", 1, false},
    {"negative ratio", {"grey.png"}, {"grey.png", "2", "1", "1", "-1", "-3"},
     "Invalid rescale ratio \"-3\": it must be at least 1.\n", 1, false},
    {"ratio above the height", {"grey.png"}, {"grey.png", "2", "1", "1", "1", "31"},
     "Rescale ratio \"31\" is too large for a 40 x 30 image.\n", 1, false},
    // A ratio is named as typed, and by the number it reads as where that is
    // another.
    {"ratio that holds no number", {"grey.png"}, {"grey.png", "2", "1", "1", "1", "abc"},
     "Invalid rescale ratio \"abc\" (read as 0): it must be at least 1.\n", 1, false},
    {"ratio whose low 32 bits are above the height", {"grey.png"},
     {"grey.png", "2", "1", "1", "1", "4294967327"},
     "Rescale ratio \"4294967327\" (read as 31) is too large for a 40 x 30 image.\n", 1, false},
    {"default ratio above the height", {"tiny.png"}, {"tiny.png", "2", "1", "1", "1"},
     "Rescale ratio \"3\" is too large for a 2 x 2 image.\n", 1, false},
    {"ratio ignored in direct mode", {"grey.png"}, {"grey.png", "2", "1", "1", "0", "0"}, "", 0, true},
    {"bad ratio after the colour test", {"rgb.png"}, {"rgb.png", "2", "1", "1", "1", "0"},
     "Unsupported color mode.\n", 1, false},
    {"infinite radius", {"grey.png"}, {"grey.png", "1e999", "1", "1"},
     "Invalid radius \"1e999\": it must be a finite number.\n", 1, false},
    {"huge radius", {"grey.png"}, {"grey.png", "1e12", "1", "1"},
     "Radius \"1e12\" is too large: its kernel would need 4000000000005 taps.\n", 1, false},
    {"radius whose kernel is longer than any the program builds", {"grey.png"},
     {"grey.png", "1048575.5", "1", "1"},
     "Radius \"1048575.5\" is too large: its kernel would need 4194307 taps.\n", 1, false},
    {"longest radius the program takes", {"grey.png"}, {"grey.png", "1048575", "1", "1"}, "", 0,
     true},
    {"radius beyond any count", {"grey.png"}, {"grey.png", "1e300", "1", "1"},
     "Radius \"1e300\" is too large: its kernel would need more than 2^62 taps.\n", 1, false},
    {"an option's value missing", {}, {"-o"}, "Option \"-o\" needs a value.\n", 2, false},
    {"an empty output name", {"grey.png"}, {"--output=", "grey.png", "5", "1", "1"},
     "Option \"--output\" needs a value.\n", 2, false},
    {"an option after the arguments is an option", {"grey.png"},
     {"grey.png", "5", "1", "1", "--threads"}, "Option \"--threads\" needs a value.\n", 2, false},
    {"an option among the arguments", {"grey.png"}, {"grey.png", "5", "--threads=2", "1", "1"}, "",
     0, true},
    {"-o among the arguments leaves too few", {"grey.png"}, {"grey.png", "-o", "x.tif", "0", "0"},
     usage, 2, false},
    {"an option's word after -- is an argument", {"grey.png"},
     {"grey.png", "5", "--", "--threads", "1"}, "", 0, true},
    {"a thread count missing after the options", {}, {"-o", "a.tif", "--threads"},
     "Option \"--threads\" needs a value.\n", 2, false},
    {"output given twice", {"grey.png"}, {"-o", "a.tif", "--output=b.tif", "grey.png", "5", "1", "1"},
     "Option \"--output\" is given more than once.\n", 2, false},
    {"threads given twice", {"grey.png"}, {"--threads=2", "--threads", "2", "grey.png", "5", "1", "1"},
     "Option \"--threads\" is given more than once.\n", 2, false},
    {"no threads", {"grey.png"}, {"--threads", "0", "grey.png", "5", "1", "1"},
     "Invalid thread count \"0\": it must be a whole number from 1 to 4096.\n", 2, false},
    {"a thread count that is not whole", {"grey.png"}, {"--threads=1.5", "grey.png", "5", "1", "1"},
     "Invalid thread count \"1.5\": it must be a whole number from 1 to 4096.\n", 2, false},
    {"more threads than any machine has", {"grey.png"}, {"--threads", "5000", "grey.png", "5", "1", "1"},
     "Invalid thread count \"5000\": it must be a whole number from 1 to 4096.\n", 2, false},
    // The output is judged before the input is read: the input here is missing.
    {"output format unknown", {}, {"-o", "out.xyz", "missing.png", "5", "1", "1"},
     "Cannot write \"out.xyz\": its name gives no image format that can be written.\n", 2, false},
    {"output name without a format", {}, {"-o", "out", "missing.png", "5", "1", "1"},
     "Cannot write \"out\": its name gives no image format that can be written.\n", 2, false},
    {"output format without 8-bit greyscale", {}, {"-o", "out.hdr", "missing.png", "5", "1", "1"},
     "Cannot write \"out.hdr\": HDR format cannot hold an 8-bit greyscale image.\n", 2, false},
    {"output by a writer that makes unreadable files", {}, {"-o", "out.psd", "missing.png", "5", "1", "1"},
     "Cannot write \"out.psd\": the library's PSD writer does not make readable files.\n", 2, false},
    {"output by a writer that fails", {}, {"-o", "out.jxr", "missing.png", "5", "1", "1"},
     "Cannot write \"out.jxr\": the library's JPEG-XR writer does not make readable files.\n", 2,
     false},
    // The Netpbm writer writes a grey PGM whatever the name, and a 1-bit
    // name holds no grey.
    {"output under a 1-bit name", {}, {"-o", "out.pbm", "missing.png", "5", "1", "1"},
     "Cannot write \"out.pbm\": PBM format cannot hold an 8-bit greyscale image.\n", 2, false},
    // WebP takes FreeImage bitmaps, but not of 8 bits per pixel.
    {"output format without 8-bit pixels", {}, {"-o", "out.webp", "missing.png", "5", "1", "1"},
     "Cannot write \"out.webp\": WebP format cannot hold an 8-bit greyscale image.\n", 2, false},
    {"output into a missing directory, before the input is read", {},
     {"-o", "nowhere/out.tif", "missing.png", "5", "1", "1"},
     "Could not write \"nowhere/out.tif\": No such file or directory.\n", 1, false},
    {"output under a file", {"grey.png"}, {"-o", "grey.png/out.tif", "grey.png", "5", "1", "1"},
     "Could not write \"grey.png/out.tif\": Not a directory.\n", 1, false},
    // An icon's size is judged from the header (PNG) or right after decoding
    // (JPEG 2000, which has no header-only read), before the radius.
    {"icon too large for ICO, from the header", {"grey.png"},
     {"-o", "out.ico", "grey.png", "1e999", "1", "1"}, ico_too_large(40, 30), 1, false},
    {"icon too large for ICO, before decoding", {"header-only.png"},
     {"-o", "out.ico", "header-only.png", "5", "1", "1"}, ico_too_large(40, 30), 1, false},
    {"icon too large for ICO, after decoding", {"grey.j2k"},
     {"-o", "out.ico", "grey.j2k", "1e999", "1", "1"}, ico_too_large(64, 48), 1, false},
    {"too few arguments after the options", {"grey.png"}, {"-o", "a.tif", "grey.png", "5", "1"},
     usage, 2, false},
    {"--help after an option", {}, {"--threads", "2", "--help"}, usage, 2, false},
    {"output into a missing directory", {"grey.png"},
     {"-o", "nowhere/out.tif", "grey.png", "5", "1", "1"},
     "Could not write \"nowhere/out.tif\": No such file or directory.\n", 1, false},
    {"-- before a file named -o", {"-o"}, {"--", "-o", "5", "1", "1"}, "", 0, true},
    {"a file named -x", {"-x"}, {"-x", "5", "1", "1"}, "", 0, true},
    {"a time limit the run keeps", {"grey.png"}, {"--time-limit", "60", "grey.png", "5", "1", "1"},
     "", 0, true},
    // Starting the worker and decoding 2000 x 2000 pixels alone take longer.
    {"a time limit the run does not keep", {"large.png"},
     {"--time-limit=0.001", "large.png", "300", "1", "1"},
     "Could not correct \"large.png\": the run took longer than its time limit of 0.001 s.\n", 1,
     false},
    {"no time at all", {"grey.png"}, {"--time-limit", "0", "grey.png", "5", "1", "1"},
     "Invalid time limit \"0\": it must be a number of seconds above 0.\n", 2, false},
    {"time limit given twice", {"grey.png"},
     {"--time-limit=1", "--time-limit", "2", "grey.png", "5", "1", "1"},
     "Option \"--time-limit\" is given more than once.\n", 2, false},
    {"huge radius after the colour test", {"palette.bmp"}, {"palette.bmp", "1e999", "1", "1"},
     palettized, 1, false},
    // A level is judged before the input is read: the input here is missing.
    {"an empty level", {}, {"--level=", "missing.png", "5", "1", "1"},
     "Option \"--level\" needs a value.\n", 2, false},
    {"level 0", {}, {"--level", "0", "missing.png", "5", "1", "1"},
     "Invalid level \"0\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"a level above 16 bits", {}, {"--level", "65536", "missing.png", "5", "1", "1"},
     "Invalid level \"65536\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"a level that is not whole", {}, {"--level=1.5", "missing.png", "5", "1", "1"},
     "Invalid level \"1.5\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"a negative level", {}, {"missing.png", "5", "1", "1", "--level", "-3"},
     "Invalid level \"-3\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"a level that is no number", {}, {"--level", "abc", "missing.png", "5", "1", "1"},
     "Invalid level \"abc\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"a level with a sign", {}, {"--level", "+7", "missing.png", "5", "1", "1"},
     "Invalid level \"+7\": it must be a whole number from 1 to 65535.\n", 2, false},
    {"level given twice", {}, {"--level", "7", "--level=7", "missing.png", "5", "1", "1"},
     "Option \"--level\" is given more than once.\n", 2, false},
    {"--16-bit given twice", {}, {"--16-bit", "missing.png", "5", "--16-bit", "1", "1"},
     "Option \"--16-bit\" is given more than once.\n", 2, false},
    {"a level the 8-bit image takes", {"grey.png"}, {"--level", "255", "grey.png", "5", "1", "1"},
     "", 0, true},
    {"--16-bit on an 8-bit image", {"grey.png"}, {"--16-bit", "grey.png", "5", "1", "1"}, "", 0,
     true},
    // With --16-bit the output must hold 16-bit grey too, whatever the input.
    {"output format without 16-bit greyscale", {},
     {"--16-bit", "-o", "out.jpg", "missing.png", "5", "1", "1"},
     "Cannot write \"out.jpg\": JPEG format cannot hold a 16-bit greyscale image.\n", 2, false},
    {"output format that colours 16-bit samples", {},
     {"-o", "out.bmp", "missing.png", "5", "1", "1", "--16-bit"},
     "Cannot write \"out.bmp\": BMP format cannot hold a 16-bit greyscale image.\n", 2, false},
    {"output format without 8-bit greyscale, with --16-bit", {},
     {"--16-bit", "-o", "out.webp", "missing.png", "5", "1", "1"},
     "Cannot write \"out.webp\": WebP format cannot hold an 8-bit greyscale image.\n", 2, false},
};

// Runs every row by itself and checks output, status and files together, so a row that prints the
// right message but leaves a stray file still fails.
TEST(EndToEnd, EveryEndingOfTheRun) {
  for (const ending& e : endings) {
    // A new directory for each row keeps a filtered.tif of one run from satisfying or upsetting
    // the check of the next.
    temporary_directory directory;
    for (const std::string& fixture : e.fixtures) write_fixture(directory.path, fixture);
    const program_run run = run_program(directory.path, e.arguments);
    EXPECT_EQ(run.out, e.out) << e.name;
    EXPECT_EQ(run.status, e.status) << e.name;
    EXPECT_EQ(run.err, "") << e.name;
    EXPECT_EQ(file_exists(directory.file("filtered.tif")), e.writes) << e.name;
    // The listing is compared as a whole. This finds leftover temporary files and lost inputs,
    // which the check for filtered.tif alone would miss.
    std::vector<std::string> expected_entries = e.fixtures;
    if (e.writes) expected_entries.push_back("filtered.tif");
    // The fixtures are listed in the order the row needs them, so they are sorted here to compare
    // with the directory's listing.
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(directory_entries(directory.path), expected_entries) << e.name;
  }
}

TEST(EndToEnd, HelpDescribesEveryArgumentAndOption) {
  temporary_directory directory;
  const program_run help = run_program(directory.path, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  for (const char* word : {"input_file", "radius", "amount", "threshold", "rescale_mode",
                           "rescale_ratio", "-o FILE", "--output FILE", "--output=FILE",
                           "--threads N", "--threads=N", "--time-limit SECONDS",
                           "--time-limit=SECONDS", "--level N", "--level=N", "--16-bit",
                           "--  ", "--version", "Exit status", "man shadefix"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  EXPECT_EQ(run_program(directory.path, {"-h"}).out, help.out);
  EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{});
}

// The wait status of the program run with `argument` alone and its standard
// output on a pipe whose read end was closed before the program started.
int status_into_closed_pipe(const char* argument) {
  int ends[2];
  // The value -1 does not decode as a normal exit on Linux, so the caller's WIFEXITED assertion
  // also catches a failure to set up the pipe or the child.
  if (pipe(ends) != 0) return -1;
  // The read end has to be closed before the fork. If either process still held it, the write
  // would land in the pipe's buffer and appear to succeed.
  close(ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    // The default action, whatever the test runner chose for itself.
    signal(SIGPIPE, SIG_DFL);
    // After the duplicate is in place the original descriptor is not needed, and the program
    // starts with the pipe as its standard output alone.
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    // The list of arguments is variadic, so the terminating null needs the cast to be passed as a
    // pointer.
    execl(SHADEFIX_PROGRAM, SHADEFIX_PROGRAM, argument, static_cast<char*>(nullptr));
    // Reached when the program could not be started. Using _exit keeps the child from flushing the
    // test runner's buffered output a second time or running its exit handlers.
    _exit(127);
  }
  close(ends[1]);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Two ways for output to fail: /dev/full refuses each write for lack of space, and a pipe without
// a reader raises SIGPIPE or an error. The program has to turn both into exit status 1.
TEST(EndToEnd, TextThatCannotBeWrittenIsAFailure) {
  temporary_directory directory;
  for (const char* request : {"--help", "--version"}) {
    // The words after the script become $0 and $1, so the program's path needs no quoting inside
    // the script. With exec the shell is replaced, and the status is the program's own.
    const program_run run = run_command(
        directory.path, {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", SHADEFIX_PROGRAM, request});
    EXPECT_EQ(run.status, 1) << request;
    EXPECT_EQ(run.err, "") << request;

    const int status = status_into_closed_pipe(request);
    // A process killed by a signal has no exit status to read, so this has to hold before the next
    // check means anything.
    ASSERT_TRUE(WIFEXITED(status)) << request << ": killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << request;
  }

  // Started with its standard descriptors closed, the program must not let
  // the files it opens take their numbers: a cut JPEG's library message
  // would then go into the result instead of failing the run.
  write_fixture(directory.path, "grey.png");
  // The same correction with its descriptors open provides the bytes that the run with closed
  // descriptors must reproduce.
  ASSERT_EQ(run_program(directory.path, {"-o", "open.tif", "grey.png", "5", "1", "1"}).status, 0);
  save(make_grey(64, 64, [](unsigned x, unsigned y) { return (x * 7 + y * 3) & 255; }).get(),
       FIF_JPEG, directory.file("whole.jpg"));
  // Keeping no more than the first 700 bytes leaves a file that begins like a JPEG and breaks off.
  write_file(directory.file("cut.jpg"), read_file(directory.file("whole.jpg")).substr(0, 700));
  for (const char* input : {"grey.png", "cut.jpg"}) {
    SCOPED_TRACE(input);
    // The three redirections close descriptors 0, 1 and 2. New files take the lowest free numbers,
    // so without a precaution the program's own files would get exactly these.
    const program_run closed = run_command(
        directory.path, {"/bin/sh", "-c", "exec \"$0\" -o closed.tif \"$1\" 5 1 1 <&- >&- 2>&-",
                         SHADEFIX_PROGRAM, input});
    // The intact PNG must succeed and the cut JPEG must fail, so a single flag decides both the
    // status and whether an output may exist.
    const bool clean = std::string(input) == "grey.png";
    EXPECT_EQ(closed.status, clean ? 0 : 1);
    EXPECT_EQ(file_exists(directory.file("closed.tif")), clean);
    if (clean) {
      // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files.
      EXPECT_TRUE(read_file(directory.file("closed.tif")) == read_file(directory.file("open.tif")));
      // The next round expects no closed.tif, so the one made here has to go first.
      unlink(directory.file("closed.tif").c_str());
    }
  }
}

// The whole correction recomputed here from its definition, for direct mode.
std::vector<double> reference_kernel(double radius) {
  // The sign of the radius is dropped and 1 is added, so sigma is at least 1 and radius 0 still
  // blurs.
  const double sigma = std::fabs(radius) + 1.0;
  const double reach = sigma + sigma;
  // The length is odd by construction, which gives the kernel a middle tap. Radius 0 has reach 2
  // and ceil(1.5) = 2, so 5 taps; radius 3.7 has reach 9.4 and ceil(8.9) = 9, so 19 taps.
  const int length = static_cast<int>(2.0 * std::ceil(reach - 0.5) + 1.0);
  const int middle = length / 2;
  const double denominator = sigma * sigma + sigma * sigma;
  std::vector<double> kernel(length);
  // The tap at distance d sums the Gaussian at 50 points, 0.02 apart, from just above d - 0.5 up
  // to d + 0.5. For d = 1 they run from 0.52 to 1.5.
  for (int d = 1; d <= middle; ++d) {
    double sum = 0.0;
    for (int j = 1; j <= 50; ++j) {
      const double x = j * 0.02 + (d - 0.5);
      // Points beyond the reach count as zero, which trims the outermost tap. With radius 0 the
      // tap for d = 2 samples up to 2.5 but takes nothing above 2.
      if (x <= reach) sum += std::exp(-(x * x) / denominator);
    }
    kernel[middle + d] = kernel[middle - d] = sum * 0.02;
  }
  double centre = 0.0;
  // The middle tap has a rule of its own: 51 points from 0.5 to 1.5, both ends included. No cut is
  // needed, since the reach is never below 2.
  for (int j = 0; j <= 50; ++j) {
    const double x = j * 0.02 + 0.5;
    centre += std::exp(-(x * x) / denominator);
  }
  // The factor is one 51st to double precision or close to it, so the middle tap is the mean of
  // its 51 points. The other taps are multiplied by 0.02, the mean of 50.
  kernel[middle] = centre * 0.0196078431372549;
  double total = 0.0;
  // The taps are added from first to last. Another order could change the last bit of the total,
  // and with it a byte that lies close to a whole number after blurring.
  for (double tap : kernel) total += tap;
  for (double& tap : kernel) tap /= total;
  return kernel;
}

// Samples of either depth: uint8_t, or uint16_t with --16-bit.
template <typename sample>
std::vector<sample> reference_line(const std::vector<double>& kernel, const std::vector<sample>& in) {
  const int n = static_cast<int>(in.size());
  const int length = static_cast<int>(kernel.size());
  const int middle = length / 2;
  std::vector<sample> out(n);
  for (int r = 0; r < n; ++r) {
    const int first = std::max(0, r - middle);
    const int last = std::min(n - 1, r + middle);
    double sum = 0.0, scale = 0.0;
    for (int j = first; j <= last; ++j) {
      sum += in[j] * kernel[j - r + middle];
      scale += kernel[j - r + middle];
    }
    const bool full = last - first + 1 == length;
    out[r] = static_cast<sample>(std::floor(full ? sum : sum / scale));
  }
  return out;
}

template <typename sample>
std::vector<sample> reference_blur(const std::vector<sample>& image, unsigned width,
                                   unsigned height, double radius) {
  const std::vector<double> kernel = reference_kernel(radius);
  std::vector<sample> background(image.size());
  for (unsigned y = 0; y < height; ++y) {
    const std::vector<sample> row(image.begin() + y * width, image.begin() + (y + 1) * width);
    const std::vector<sample> blurred = reference_line(kernel, row);
    std::copy(blurred.begin(), blurred.end(), background.begin() + y * width);
  }
  for (unsigned x = 0; x < width; ++x) {
    std::vector<sample> column(height);
    for (unsigned y = 0; y < height; ++y) column[y] = background[y * width + x];
    const std::vector<sample> blurred = reference_line(kernel, column);
    for (unsigned y = 0; y < height; ++y) background[y * width + x] = blurred[y];
  }
  return background;
}

// `level` 0: scaled by the background's mode, else by the level.
template <typename sample>
std::vector<sample> reference_divide(const std::vector<sample>& image,
                                     const std::vector<sample>& background, double level = 0) {
  // The mode: the most frequent non-zero value, the first met on ties; 0
  // only for a background that is 0 everywhere.
  std::map<sample, std::pair<int, size_t>> counts;  // value -> count, first position
  for (size_t i = 0; i < background.size(); ++i) {
    auto [entry, fresh] = counts.try_emplace(background[i], 0, i);
    ++entry->second.first;
  }
  int mode = 0, best = 0;
  size_t best_first = 0;
  for (const auto& [value, stats] : counts)
    if (value != 0 && (stats.first > best || (stats.first == best && stats.second < best_first))) {
      mode = value, best = stats.first, best_first = stats.second;
    }
  const double scale = level != 0 ? level : mode;
  constexpr double largest = std::numeric_limits<sample>::max();
  std::vector<sample> result(image.size());
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] == 0 || background[i] == 0) continue;
    const double value = static_cast<double>(image[i]) / background[i] * scale + 0.5;
    result[i] = value >= largest ? static_cast<sample>(largest) : static_cast<sample>(value);
  }
  return result;
}

// The samples of a 16-bit bitmap, scanline by scanline.
std::vector<uint16_t> samples16(FIBITMAP* bitmap) {
  const std::vector<uint8_t> bytes = pixel_bytes(bitmap);
  std::vector<uint16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Direct mode as a whole: the background is the blur of the image itself at full size.
std::vector<uint8_t> reference_correction(const std::vector<uint8_t>& image, unsigned width,
                                          unsigned height, double radius) {
  return reference_divide(image, reference_blur(image, width, height, radius));
}

// Reduced mode: FreeImage's bicubic reduction, the plain blur of the reduced
// copy, the bicubic enlargement back and the plain division.
std::vector<uint8_t> reference_reduced_correction(FIBITMAP* image, double radius, unsigned ratio) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  // Whole-number division drops the remainder, so 30 rows at ratio 4 become 7, and enlarging has
  // to go back to the original sides instead of multiplying by the ratio.
  const unsigned reduced_width = width / ratio, reduced_height = height / ratio;
  bitmap_ptr reduced(FreeImage_Rescale(image, static_cast<int>(reduced_width),
                                       static_cast<int>(reduced_height), FILTER_BICUBIC));
  // The radius is applied to the reduced copy without being scaled down, so the same radius covers
  // a wider part of the original than in direct mode.
  const std::vector<uint8_t> blurred =
      reference_blur(pixel_bytes(reduced.get()), reduced_width, reduced_height, radius);
  bitmap_ptr blurred_bitmap = make_grey(reduced_width, reduced_height, [&](unsigned x, unsigned y) {
    return blurred[y * reduced_width + x];
  });
  bitmap_ptr enlarged(FreeImage_Rescale(blurred_bitmap.get(), static_cast<int>(width),
                                        static_cast<int>(height), FILTER_BICUBIC));
  // The division takes the original image at full size; reduction affects the background alone.
  return reference_divide(pixel_bytes(image), pixel_bytes(enlarged.get()));
}

// Runs the program with the default output name and returns the pixels of the result. The checks
// inside are not fatal, so a missing file yields an empty vector, which then fails the caller's
// comparison as well.
std::vector<uint8_t> corrected_pixels(const std::string& directory,
                                      const std::vector<std::string>& arguments) {
  const program_run run = run_program(directory, arguments);
  // Callers run several corrections in one directory. After a failed run the load below would
  // still find the file of the run before, so the status has to be checked here.
  EXPECT_EQ(run.status, 0) << run.out;
  bitmap_ptr result = load(directory + "/filtered.tif");
  if (result == nullptr) return {};
  EXPECT_EQ(FreeImage_GetBPP(result.get()), 8u);
  EXPECT_EQ(FreeImage_GetColorType(result.get()), FIC_MINISBLACK);
  return pixel_bytes(result.get());
}

// Expected pixels come from the reference functions above, which share no code with the program,
// so an error would have to be made twice to pass.
TEST(EndToEnd, DirectModeMatchesAnIndependentComputation) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  // The fixture is read back from disk, so the reference works on the pixels that the program is
  // given.
  bitmap_ptr image = load(directory.file("grey.png"));
  const std::vector<uint8_t> pixels = pixel_bytes(image.get());
  // The radii cover the smallest kernel of 5 taps, a fraction, a kernel of 53 taps that is longer
  // than both sides of the image, and a negative radius, which acts like its absolute value.
  for (const char* radius : {"0", "1", "3.7", "12", "-2"}) {
    EXPECT_EQ(corrected_pixels(directory.path, {"grey.png", radius, "1", "1"}),
              reference_correction(pixels, 40, 30, std::atof(radius)))
        << "radius " << radius;
  }
}

TEST(EndToEnd, ReducedModeMatchesAnIndependentComputation) {
  // 40 x 30 reduces to 13 x 10 by 3 and to 10 x 7 by 4: a reduced copy with
  // its sides swapped, or another filter, gives other bytes.
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  bitmap_ptr image = load(directory.file("grey.png"));
  // The first row gives no ratio and expects 3, which fixes the default. The last uses mode -2,
  // because any whole number other than 0 has to select reduced mode.
  const struct {
    std::vector<std::string> arguments;
    double radius;
    unsigned ratio;
  } cases[] = {
      {{"grey.png", "1", "1", "1", "1"}, 1, 3},
      {{"grey.png", "0.5", "1", "1", "1", "4"}, 0.5, 4},
      {{"grey.png", "3", "1", "1", "-2", "2"}, 3, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(corrected_pixels(directory.path, c.arguments),
              reference_reduced_correction(image.get(), c.radius, c.ratio))
        << "radius " << c.radius << ", ratio " << c.ratio;
}

// --level scales by the level in place of the background's mode, in both
// depths, and --16-bit corrects each 16-bit sample as one value into a
// 16-bit result with the input's resolution, from each format that holds
// 16-bit grey and into each.
TEST(EndToEnd, LevelAndSixteenBitMatchAnIndependentComputation) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  const std::vector<uint8_t> pixels = pixel_bytes(load(directory.file("grey.png")).get());
  for (const char* level : {"1", "200", "255"}) {
    EXPECT_EQ(corrected_pixels(directory.path, {"--level", level, "grey.png", "3", "1", "1"}),
              reference_divide(pixels, reference_blur(pixels, 40, 30, 3.0), std::atof(level)))
        << "level " << level;
  }
  // Values beyond a byte's in every sample, some 0, and a background whose
  // mode is no byte's value.
  const bitmap_ptr deep = make_grey16(40, 30, [](unsigned x, unsigned y) -> uint16_t {
    if ((x * 5 + y * 3) % 37 == 0) return 0;
    return static_cast<uint16_t>(300 * shaded(x, y) + 7 * x + 3 * y);
  });
  FreeImage_SetDotsPerMeterX(deep.get(), 11811);
  FreeImage_SetDotsPerMeterY(deep.get(), 3937);
  const std::vector<uint16_t> samples = samples16(deep.get());
  save(deep.get(), FIF_PNG, directory.file("deep.png"));
  save(deep.get(), FIF_TIFF, directory.file("deep.tif"));
  save(deep.get(), FIF_PGMRAW, directory.file("deep.pgm"));
  const struct {
    std::vector<std::string> arguments;
    double level;
    std::string output;
    bool resolution;  // whether the output's format holds one
  } cases[] = {
      {{"deep.png", "3", "1", "1"}, 0, "filtered.tif", true},
      {{"deep.tif", "3", "1", "1"}, 0, "filtered.tif", true},
      {{"deep.pgm", "3", "1", "1"}, 0, "filtered.tif", false},
      // On more than one thread the background is allocated before the
      // blur: after our reader's load, beside FreeImage's.
      {{"--threads", "3", "deep.png", "3", "1", "1"}, 0, "filtered.tif", true},
      {{"--threads=2", "deep.pgm", "3", "1", "1"}, 0, "filtered.tif", false},
      {{"--level", "60000", "deep.tif", "3", "1", "1"}, 60000, "filtered.tif", true},
      {{"--level=3", "deep.png", "3", "1", "1"}, 3, "filtered.tif", true},
      {{"--level", "300", "-o", "out.png", "deep.tif", "3", "1", "1"}, 300, "out.png", true},
      {{"-o", "out.pgm", "deep.png", "3", "1", "1"}, 0, "out.pgm", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--16-bit");
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " into " + c.output);
    const program_run run = run_program(directory.path, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    const bitmap_ptr result = load(directory.file(c.output));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(result.get()), FIT_UINT16);
    EXPECT_EQ(samples16(result.get()),
              reference_divide(samples, reference_blur(samples, 40, 30, 3.0), c.level));
    if (c.resolution) {
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 11811u);
      EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 3937u);
    }
    ASSERT_EQ(unlink(directory.file(c.output).c_str()), 0);
  }
}

// A level an 8-bit image cannot take is refused once the image is known;
// nothing is written, and an earlier result stays as it was.
TEST(EndToEnd, LevelAboveAByteIsRefusedForAnEightBitImage) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  write_file(directory.file("filtered.tif"), "earlier");
  for (const char* level : {"256", "300", "65535"}) {
    const program_run run =
        run_program(directory.path, {"--16-bit", "--level", level, "grey.png", "5", "1", "1"});
    EXPECT_EQ(run.out, std::string("Level ") + level +
                           " is too large for an 8-bit image (at most 255).\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(directory.file("filtered.tif")), "earlier");
    EXPECT_EQ(directory_entries(directory.path),
              (std::vector<std::string>{"filtered.tif", "grey.png"}));
  }
  const program_run without = run_program(directory.path, {"--level=300", "grey.png", "5", "1", "1"});
  EXPECT_EQ(without.out, "Level 300 is too large for an 8-bit image (at most 255).\n");
  EXPECT_EQ(without.status, 2);
  EXPECT_EQ(read_file(directory.file("filtered.tif")), "earlier");
}

TEST(EndToEnd, BlackSurroundDoesNotBlackOutTheResult) {
  // A lit disc in a black surround, as in a fundus photograph: most of the
  // background is 0, and the mode is the most frequent value of the rest.
  temporary_directory directory;
  // The disc is centred on (20, 15) with a radius of 12, as 144 is 12 squared. Every seventh
  // column inside it is darker, 60 against 150, so there is structure left to correct.
  const auto disc = [](unsigned x, unsigned y) {
    const int dx = static_cast<int>(x) - 20, dy = static_cast<int>(y) - 15;
    return static_cast<uint8_t>(dx * dx + dy * dy > 144 ? 0 : (x % 7 == 3 ? 60 : 150));
  };
  save(make_grey(40, 30, disc).get(), FIF_PNG, directory.file("disc.png"));
  const std::vector<uint8_t> pixels = pixel_bytes(load(directory.file("disc.png")).get());
  const std::vector<uint8_t> corrected =
      corrected_pixels(directory.path, {"disc.png", "1", "1", "1"});
  EXPECT_EQ(corrected, reference_correction(pixels, 40, 30, 1));
  // If the zeros of the surround were taken as the mode, each quotient would be multiplied by 0
  // and nothing could rise above 100.
  EXPECT_GT(*std::max_element(corrected.begin(), corrected.end()), 100);
  // An image that is black throughout has no value that could serve as the mode. The run must
  // still succeed and return black, without dividing by zero.
  save(make_grey(40, 30, [](unsigned, unsigned) { return 0; }).get(), FIF_PNG,
       directory.file("black.png"));
  EXPECT_EQ(corrected_pixels(directory.path, {"black.png", "1", "1", "1"}),
            std::vector<uint8_t>(40 * 30, 0));
}

TEST(EndToEnd, SinglePixelComesBackUnchanged) {
  // A lone pixel is its own window in both passes and its own background
  // mode, so the correction divides it by itself and scales it back.
  temporary_directory directory;
  // The values include both ends of the range that matters: 1 must not be lost to flooring, and
  // 255, which reaches 255.5 after the rounding term, has to be held at 255.
  for (uint8_t value : {1, 99, 200, 255}) {
    save(make_grey(1, 1, [value](unsigned, unsigned) { return value; }).get(), FIF_PNG,
         directory.file("one.png"));
    EXPECT_EQ(corrected_pixels(directory.path, {"one.png", "4", "1", "1"}),
              std::vector<uint8_t>{value});
  }
}

// Fixes how loosely the numbers on the command line are read, by comparing whole results instead
// of looking at any parsing code.
TEST(EndToEnd, ArgumentsThatMustNotChangeTheResult) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  const std::vector<uint8_t> direct = corrected_pixels(directory.path, {"grey.png", "5", "1", "1"});
  // Amount and threshold are read but have no effect, so even a word will do. Modes 0.9,
  // 4294967296 and "yes" all have to count as 0, which also makes the ratio after them irrelevant.
  // The radius "5.0abc" is read up to its first letter.
  const std::vector<std::vector<std::string>> same_as_direct = {
      {"grey.png", "5", "anything", "-7.5"},
      {"grey.png", "5", "1", "1", "0", "4"},
      {"grey.png", "5", "1", "1", "0.9"},
      {"grey.png", "5", "1", "1", "4294967296"},
      {"grey.png", "5.0abc", "1", "1", "yes", "1", "extra", "more"},
  };
  for (const auto& arguments : same_as_direct)
    EXPECT_EQ(corrected_pixels(directory.path, arguments), direct) << arguments[3];

  const std::vector<uint8_t> reduced =
      corrected_pixels(directory.path, {"grey.png", "2", "1", "1", "1"});
  // Without this check the comparisons below would prove nothing, since a program that ignored the
  // mode would pass them too.
  EXPECT_NE(reduced, direct);
  // Giving the ratio 3 must match leaving it out, and 3.9 must be cut to 3 and not rounded to 4.
  // The run with ratio 4 shows that the argument is used at all.
  EXPECT_EQ(corrected_pixels(directory.path, {"grey.png", "2", "1", "1", "-1", "3"}), reduced);
  EXPECT_EQ(corrected_pixels(directory.path, {"grey.png", "2", "1", "1", "1", "3.9"}), reduced);
  EXPECT_NE(corrected_pixels(directory.path, {"grey.png", "2", "1", "1", "1", "4"}), reduced);
}

TEST(EndToEnd, OutputFileAndThreadCount) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  ASSERT_EQ(mkdir(directory.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(run_program(directory.path, {"grey.png", "5", "1", "1"}).status, 0);
  // The reference is the whole file, not just its pixels, so the runs below must also agree in
  // their encoding and metadata.
  const std::string expected = read_file(directory.file("filtered.tif"));
  const std::vector<uint8_t> expected_pixels = pixel_bytes(load(directory.file("filtered.tif")).get());
  // The default file has to be gone before the table starts. A run that wrote it in addition to
  // its own output would otherwise go unnoticed.
  ASSERT_EQ(unlink(directory.file("filtered.tif").c_str()), 0);

  // Each writes only its own name, with the bytes the default output gets.
  const struct {
    std::vector<std::string> options;
    std::string written;
    std::vector<std::string> environment;
  } tiff_runs[] = {
      {{"-o", "out.tif"}, "out.tif", {}},
      {{"--output", "sub/out.tiff"}, "sub/out.tiff", {}},
      {{"--output=" + directory.file("sub/-o.tif")}, "sub/-o.tif", {}},
      {{"--threads", "1"}, "filtered.tif", {"OMP_NUM_THREADS=2"}},
      {{"--threads=3", "--"}, "filtered.tif", {"OMP_NUM_THREADS=1"}},
      {{"--threads", "2", "-o", "sub/t.tif"}, "sub/t.tif", {}},
      // Options after and among the positional arguments (marked by "grey.png").
      {{"grey.png", "-o", "out.tif", "5", "1", "1"}, "out.tif", {}},
      {{"grey.png", "5", "1", "1", "--threads", "2", "--output=sub/x.tif"}, "sub/x.tif", {}},
  };
  for (const auto& r : tiff_runs) {
    std::vector<std::string> arguments = r.options;
    // A row starting with the image's name already contains all positional arguments, so nothing
    // is appended to it.
    if (r.options[0] != "grey.png") arguments.insert(arguments.end(), {"grey.png", "5", "1", "1"});
    const program_run run = run_program(directory.path, arguments, r.environment);
    EXPECT_EQ(run.out, "") << r.written;
    EXPECT_EQ(run.status, 0) << r.written;
    EXPECT_EQ(read_file(directory.file(r.written)), expected) << r.written;
    // The output is removed before the listings are compared, so every row has to leave the same
    // two entries and an empty sub directory.
    ASSERT_EQ(unlink(directory.file(r.written).c_str()), 0);
    EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"grey.png", "sub"}));
    EXPECT_EQ(directory_entries(directory.file("sub")), std::vector<std::string>{});
  }

  // Another format gets the same pixels in that format.
  ASSERT_EQ(run_program(directory.path, {"-o", "out.png", "grey.png", "5", "1", "1"}).status, 0);
  // The type is read from the file's content, so a TIFF stored under a PNG name would fail here.
  EXPECT_EQ(FreeImage_GetFileType(directory.file("out.png").c_str(), 0), FIF_PNG);
  EXPECT_EQ(pixel_bytes(load(directory.file("out.png")).get()), expected_pixels);

  // The input is read whole before the result replaces it.
  const program_run over_input = run_program(directory.path, {"-o", "grey.png", "grey.png", "5", "1", "1"});
  EXPECT_EQ(over_input.out, "");
  EXPECT_EQ(over_input.status, 0);
  EXPECT_EQ(FreeImage_GetFileType(directory.file("grey.png").c_str(), 0), FIF_PNG);
  EXPECT_EQ(pixel_bytes(load(directory.file("grey.png")).get()), expected_pixels);
  // From here on grey.png holds the corrected picture. A further run added below this point would
  // start from other pixels.
  EXPECT_EQ(directory_entries(directory.path),
            (std::vector<std::string>{"grey.png", "out.png", "sub"}));
}

// The number of threads of a process, 0 once it is gone.
int thread_count_of(pid_t process) {
  // On Linux each thread has an entry under the process's task directory. The overloads with an
  // error code are needed because the process can end in the middle of the walk, which must stop
  // the count and not throw.
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(process) + "/task", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    ++count;
  return count;
}

// A child of `parent`, or 0 while it has none.
pid_t child_of(pid_t parent) {
  // Processes come and go while /proc is read, so errors end the walk, and the caller asks again
  // while the answer is 0.
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Only directories whose names are all digits stand for processes; the rest of /proc is
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent's id is the second field after the parenthesised name.
    std::ifstream stat(entry->path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A process name may contain spaces and parentheses itself, so the search runs from the end.
    // In "12 (a) b) S 7" the last parenthesis is the closing one, leaving state S and parent 7.
    const size_t name_end = line.rfind(')');
    // The line is empty if the process vanished before it could be read.
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent_id = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %ld", &state, &parent_id) == 2 &&
        parent_id == parent)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Runs the program in `directory` with `arguments` and `environment` added
// to the test's own, and returns the most threads its worker was seen with.
// The input's name asks for the hold (see tests/held_run.h): the worker's
// threads, which its pool keeps, are counted once more when it has come
// that far, however fast it got there.
int most_worker_threads(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  run_hold hold;
  const pid_t program = fork();
  if (program < 0) return -1;
  if (program == 0) {
    std::vector<char*> argv{const_cast<char*>(SHADEFIX_HELD_PROGRAM)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    if (chdir(directory.c_str()) != 0) _exit(127);
    execv(SHADEFIX_HELD_PROGRAM, argv.data());
    _exit(127);
  }
  pid_t worker = 0;
  int most = 0;
  int status = 0;
  while (waitpid(program, &status, WNOHANG) == 0) {
    if (worker == 0) worker = child_of(program);
    const bool held = hold.held() > 0;
    if (worker != 0) most = std::max(most, thread_count_of(worker));
    if (held) hold.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && hold.held() == 1 ? most : -1;
}

// --threads wins over OMP_NUM_THREADS in the run itself: the worker's
// threads are counted while it works and once its result is encoded.
TEST(EndToEnd, ThreadOptionTakesPrecedenceOverTheEnvironment) {
  temporary_directory directory;
  save(make_grey(1200, 1200, [](unsigned x, unsigned y) { return ((x + y) / 16) & 255; }).get(),
       FIF_PNG, directory.file("held.png"));
  const struct {
    std::vector<std::string> options;
    int threads;
  } runs[] = {
      {{"--threads", "3"}, 3},
      {{"--threads=1"}, 1},
      {{}, 7},
      {{"held.png", "100", "0", "0", "--threads", "2"}, 2},
  };
  for (const auto& r : runs) {
    std::vector<std::string> arguments = r.options;
    if (r.options.empty() || r.options[0] != "held.png")
      arguments.insert(arguments.end(), {"held.png", "100", "0", "0"});
    EXPECT_EQ(most_worker_threads(directory.path, arguments, {"OMP_NUM_THREADS=7"}), r.threads)
        << (r.options.empty() ? "no option" : r.options[0]);
  }
  // A TIFF our reader decodes on every thread, while the background waits.
  save(load(directory.file("held.png")).get(), FIF_TIFF, directory.file("held.tif"));
  for (const int threads : {3, 2}) {
    EXPECT_EQ(most_worker_threads(directory.path,
                                  {"held.tif", "100", "0", "0", "--threads", std::to_string(threads)},
                                  {}),
              threads)
        << "TIFF, --threads " << threads;
  }
}

// OpenMP's library reads its variables as it starts, before main: one it
// cannot parse, or one that asks it to list its settings, still leaves
// standard error empty and the run as it is without it.
TEST(EndToEnd, OpenMPVariablesLeaveStandardErrorEmpty) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  const std::vector<std::string> correction{"grey.png", "5", "1", "1"};
  ASSERT_EQ(run_program(directory.path, correction).status, 0);
  const std::string expected = read_file(directory.file("filtered.tif"));
  const std::string version = run_program(directory.path, {"--version"}).out;
  for (const char* setting : {"OMP_NUM_THREADS=abc", "OMP_NUM_THREADS=0", "OMP_SCHEDULE=sometimes",
                              "OMP_DISPLAY_ENV=true"}) {
    SCOPED_TRACE(setting);
    const program_run shown = run_program(directory.path, {"--version"}, {setting});
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out, version);
    EXPECT_EQ(shown.status, 0);
    const program_run corrected = run_program(directory.path, correction, {setting});
    EXPECT_EQ(corrected.err, "");
    EXPECT_EQ(corrected.out, "");
    EXPECT_EQ(corrected.status, 0);
    EXPECT_TRUE(read_file(directory.file("filtered.tif")) == expected);
  }
}

TEST(EndToEnd, TransparentGreyscaleTiffIsCorrectedLikeItsPixels) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  write_fixture(directory.path, "grey-alpha.tif");
  bitmap_ptr marked = load(directory.file("grey-alpha.tif"));
  // Guards the fixture: if the library did not mark the image as transparent, the comparisons
  // below would pass without testing transparency.
  ASSERT_TRUE(FreeImage_IsTransparent(marked.get()));
  // With equal pixels on both sides, a difference in the results can only come from the way the
  // two files are treated.
  ASSERT_EQ(pixel_bytes(marked.get()), pixel_bytes(load(directory.file("grey.png")).get()));

  // Covers reduced mode with the default ratio and with ratio 2, and direct mode, since rescaling
  // is one more step where transparency could matter.
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"1"}, {"1", "2"}, {"0"}}) {
    std::vector<std::string> png_arguments{"grey.png", "2", "1", "1"};
    std::vector<std::string> tiff_arguments{"grey-alpha.tif", "2", "1", "1"};
    png_arguments.insert(png_arguments.end(), mode.begin(), mode.end());
    tiff_arguments.insert(tiff_arguments.end(), mode.begin(), mode.end());
    // These pixels are taken into memory first, because the TIFF run writes to the same
    // filtered.tif.
    const std::vector<uint8_t> from_png = corrected_pixels(directory.path, png_arguments);
    const program_run run = run_program(directory.path, tiff_arguments);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "") << "libtiff's warnings must stay off the console";
    EXPECT_EQ(pixel_bytes(load(directory.file("filtered.tif")).get()), from_png);
  }
}

TEST(EndToEnd, ResultKeepsSizePaletteAndResolution) {
  temporary_directory directory;
  bitmap_ptr image = make_grey(13, 11, shaded);
  // Roughly 300 and 150 dots per inch. The two directions differ so that a swap shows, just as the
  // sides 13 and 11 do.
  FreeImage_SetDotsPerMeterX(image.get(), 11811);
  FreeImage_SetDotsPerMeterY(image.get(), 5906);
  save(image.get(), FIF_TIFF, directory.file("grey.tif"));
  ASSERT_EQ(run_program(directory.path, {"grey.tif", "3", "1", "1"}).status, 0);
  bitmap_ptr result = load(directory.file("filtered.tif"));
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(FreeImage_GetBPP(result.get()), 8u);
  bitmap_ptr input = load(directory.file("grey.tif"));
  // Compares all 256 palette entries at once, as raw memory. The result was checked for 8 bits per
  // pixel above, so its palette has that many.
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(result.get()), FreeImage_GetPalette(input.get()),
                        256 * sizeof(RGBQUAD)),
            0);
  EXPECT_EQ(FreeImage_GetColorType(result.get()), FIC_MINISBLACK);
  EXPECT_EQ(FreeImage_GetWidth(result.get()), 13u);
  EXPECT_EQ(FreeImage_GetHeight(result.get()), 11u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 11811u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 5906u);
}

// The result's encoding as FreeImage's default TIFF writer gives it: one
// 8-bit grey sample per pixel, LZW-compressed after horizontal differencing.
TEST(EndToEnd, ResultIsAnLzwTiffWithHorizontalDifferencing) {
  temporary_directory directory;
  save(make_grey(37, 29, shaded).get(), FIF_PNG, directory.file("grey.png"));
  ASSERT_EQ(run_program(directory.path, {"grey.png", "4", "0", "0"}).status, 0);
  TIFF* tiff = TIFFOpen(directory.file("filtered.tif").c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  const struct {
    const char* name;
    ttag_t tag;
    unsigned expected;
  } fields[] = {
      {"Compression", TIFFTAG_COMPRESSION, COMPRESSION_LZW},
      {"Predictor", TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL},
      {"PhotometricInterpretation", TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
      {"BitsPerSample", TIFFTAG_BITSPERSAMPLE, 8},
      {"SamplesPerPixel", TIFFTAG_SAMPLESPERPIXEL, 1},
      {"PlanarConfiguration", TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG},
  };
  for (const auto& field : fields) {
    // The library stores these tags through a pointer to a 16-bit value. The call is variadic, so
    // the compiler cannot check the type, and a wider variable would be filled only in part.
    uint16_t value = 0;
    // The defaulted variant also answers for a tag that the file leaves out, such as the
    // predictor, so an absent tag is judged by its value and not as an error.
    EXPECT_EQ(TIFFGetFieldDefaulted(tiff, field.tag, &value), 1) << field.name;
    EXPECT_EQ(value, field.expected) << field.name;
  }
  // Unlike the tags in the table, width and length are delivered as 32-bit values and need
  // variables of that size.
  uint32_t width = 0, height = 0;
  EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width), 1);
  EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height), 1);
  EXPECT_EQ(width, 37u);
  EXPECT_EQ(height, 29u);
  EXPECT_FALSE(TIFFIsTiled(tiff));
  // One directory means one page: the result carries no thumbnail or second image.
  EXPECT_EQ(TIFFNumberOfDirectories(tiff), 1);
  TIFFClose(tiff);
}

// Makes one large allocation fail in a real run and expects a plain message, status 1 and no
// output file.
TEST(EndToEnd, ExhaustedMemoryIsReported) {
  // The longest kernel the program builds takes 32 MiB. A one-thread run of
  // a small image stays far below 48 MiB of address space until then, so the
  // kernel's allocation is the one that fails; under AddressSanitizer, which
  // cannot run under an address-space limit, allocations above 16 MiB fail.
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  const std::vector<std::string> environment{
      "OMP_NUM_THREADS=1",
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:"
      "max_allocation_size_mb=16"};
  // Radius 1048575 gives 4194305 taps of 8 bytes, 33554440 bytes in all. That is below the limit
  // of 48 MiB, or 50331648 bytes, taken alone, but not together with what the process already
  // uses.
  const program_run run =
      run_program(directory.path, {"grey.png", "1048575", "1", "1"}, environment, 48ul << 20);
  EXPECT_EQ(run.out, "Not enough memory to correct \"grey.png\".\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(file_exists(directory.file("filtered.tif")));
}

// Follows the default output through three situations: a run that fails early, one that replaces
// or creates the file, and one whose result cannot be put in place.
TEST(EndToEnd, SavingIsAllOrNothing) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  write_fixture(directory.path, "rgb.png");
  write_file(directory.file("filtered.tif"), "earlier result");

  // A run that writes nothing leaves the earlier file alone.
  EXPECT_EQ(run_program(directory.path, {"rgb.png", "5", "1", "1"}).status, 1);
  EXPECT_EQ(read_file(directory.file("filtered.tif")), "earlier result");

  // A successful run replaces it; a new file gets the mode the umask gives.
  const mode_t previous = umask(027);
  const program_run run = run_program(directory.path, {"grey.png", "5", "1", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(read_file(directory.file("filtered.tif")), "earlier result");
  // The earlier file is removed so that the next run creates a new one. A replacement takes over
  // the old file's mode and would not show the effect of the mask.
  ASSERT_EQ(unlink(directory.file("filtered.tif").c_str()), 0);
  EXPECT_EQ(run_program(directory.path, {"grey.png", "5", "1", "1"}).status, 0);
  // The mask belongs to the whole test process, so it is restored before an assertion can leave
  // the function.
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat(directory.file("filtered.tif").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // When the result cannot take the name, nothing is replaced or left over.
  temporary_directory blocked;
  write_fixture(blocked.path, "grey.png");
  // A directory that holds a file cannot be replaced by renaming a file onto its name, so the run
  // gets as far as the last step and fails there.
  ASSERT_EQ(mkdir(blocked.file("filtered.tif").c_str(), 0755), 0);
  write_file(blocked.file("filtered.tif/keep"), "kept");
  const program_run failed = run_program(blocked.path, {"grey.png", "5", "1", "1"});
  EXPECT_EQ(failed.out, "Could not write \"filtered.tif\": Is a directory.\n");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "");
  // The complete listing shows that the finished but unplaced result was cleaned up.
  EXPECT_EQ(directory_entries(blocked.path), (std::vector<std::string>{"filtered.tif", "grey.png"}));
  EXPECT_EQ(read_file(blocked.file("filtered.tif/keep")), "kept");
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  // Does not follow a symbolic link, so a link can be told from its target. On failure the test is
  // marked as failed and a zeroed structure comes back.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// A character device like the system's /dev/NAME (minor number `minor` of
// the memory devices) to write into. Root, who could replace the system's
// own should the program go wrong, gets a node of its own in `directory`;
// others the system's, which they cannot replace. Empty where neither can
// be written to.
std::string character_device(const temporary_directory& directory, const std::string& name,
                             unsigned minor) {
  std::string path = "/dev/" + name;
  if (geteuid() == 0) {
    path = directory.file(name + "-device");
    // Major number 1 belongs to the memory devices on Linux, where minor 3 is null and 7 is full.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
  }
  // Creating the node is not enough, since a file system mounted without device support still
  // refuses to open it. Trying it here lets the caller skip the check.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return "";
  close(descriptor);
  return path;
}

// Replacing a file keeps what a plain save keeps; a symbolic link is
// followed to the file it ends at, which is replaced in its own directory; a
// named pipe or a device gets the finished bytes; a hard link's other name
// keeps the old file.
TEST(EndToEnd, ReplacingAFileKeepsWhatAPlainSaveKeeps) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  ASSERT_EQ(run_program(directory.path, {"grey.png", "5", "1", "1"}).status, 0);
  const std::string expected = read_file(directory.file("filtered.tif"));
  ASSERT_EQ(unlink(directory.file("filtered.tif").c_str()), 0);
  const auto correct_into = [&](const std::string& output) {
    return run_program(directory.path, {"-o", output, "grey.png", "5", "1", "1"});
  };

  // Mode, owner and group; only root may give the file another owner.
  write_file(directory.file("kept.tif"), "old");
  ASSERT_EQ(chmod(directory.file("kept.tif").c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(directory.file("kept.tif").c_str(), 4321, 8765), 0);
  }
  const struct stat before = status_of(directory.file("kept.tif"));
  EXPECT_EQ(correct_into("kept.tif").status, 0);
  const struct stat after = status_of(directory.file("kept.tif"));
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(read_file(directory.file("kept.tif")), expected);

  // Links, relative and absolute, through a chain, and one that dangles.
  ASSERT_EQ(mkdir(directory.file("sub").c_str(), 0755), 0);
  write_file(directory.file("sub/real.tif"), "old");
  ASSERT_EQ(chmod(directory.file("sub/real.tif").c_str(), 0640), 0);
  ASSERT_EQ(symlink("sub/real.tif", directory.file("link.tif").c_str()), 0);
  ASSERT_EQ(symlink(directory.file("link.tif").c_str(), directory.file("chain.tif").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.tif", directory.file("dangling.tif").c_str()), 0);
  for (const char* link : {"link.tif", "chain.tif"}) {
    SCOPED_TRACE(link);
    write_file(directory.file("sub/real.tif"), "old");
    EXPECT_EQ(correct_into(link).status, 0);
    EXPECT_TRUE(S_ISLNK(status_of(directory.file(link)).st_mode));
    EXPECT_EQ(read_file(directory.file("sub/real.tif")), expected);
    EXPECT_EQ(status_of(directory.file("sub/real.tif")).st_mode & 0777, 0640u);
  }
  EXPECT_EQ(correct_into("dangling.tif").status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(directory.file("dangling.tif")).st_mode));
  EXPECT_EQ(read_file(directory.file("sub/new.tif")), expected);
  EXPECT_EQ(directory_entries(directory.file("sub")),
            (std::vector<std::string>{"new.tif", "real.tif"}));
  // A relative link in a folder points from that folder, not from the
  // working directory.
  ASSERT_EQ(symlink("real.tif", directory.file("sub/relative.tif").c_str()), 0);
  write_file(directory.file("sub/real.tif"), "old");
  EXPECT_EQ(correct_into("sub/relative.tif").status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(directory.file("sub/relative.tif")).st_mode));
  EXPECT_TRUE(read_file(directory.file("sub/real.tif")) == expected);
  EXPECT_FALSE(file_exists(directory.file("real.tif")));
  ASSERT_EQ(unlink(directory.file("sub/relative.tif").c_str()), 0);

  // A name as long as a file system takes (its temporary name must fit too).
  const std::string long_name = std::string(250, 'n') + ".tif";
  EXPECT_EQ(correct_into(long_name).status, 0);
  EXPECT_EQ(read_file(directory.file(long_name)), expected);
  ASSERT_EQ(unlink(directory.file(long_name).c_str()), 0);

  // A link that only the kernel can follow: /dev/stderr when it is a pipe.
  ASSERT_EQ(symlink("/dev/stderr", directory.file("stderr.tif").c_str()), 0);
  const program_run through_stderr = run_command(
      directory.path,
      {"/bin/sh", "-c", "\"$0\" -o stderr.tif grey.png 5 1 1 2>&1 >messages.txt | cat >piped.tif",
       SHADEFIX_PROGRAM});
  EXPECT_EQ(through_stderr.status, 0);
  EXPECT_EQ(read_file(directory.file("messages.txt")), "");
  EXPECT_TRUE(read_file(directory.file("piped.tif")) == expected);
  for (const char* made : {"stderr.tif", "messages.txt", "piped.tif"})
    ASSERT_EQ(unlink(directory.file(made).c_str()), 0);

  // A hard link: the name given gets the new file, the other keeps the old.
  write_file(directory.file("sub/old.tif"), "old");
  ASSERT_EQ(link(directory.file("sub/old.tif").c_str(), directory.file("hard.tif").c_str()), 0);
  EXPECT_EQ(correct_into("hard.tif").status, 0);
  EXPECT_EQ(read_file(directory.file("hard.tif")), expected);
  EXPECT_EQ(read_file(directory.file("sub/old.tif")), "old");

  // Devices get the bytes through a link (their names give no format).
  const std::string null_device = character_device(directory, "null", 3);
  const std::string full_device = character_device(directory, "full", 7);
  if (!null_device.empty() && !full_device.empty()) {
    ASSERT_EQ(symlink(null_device.c_str(), directory.file("null.tif").c_str()), 0);
    ASSERT_EQ(symlink(full_device.c_str(), directory.file("full.tif").c_str()), 0);
    EXPECT_EQ(correct_into("null.tif").status, 0);
    const program_run full = correct_into("full.tif");
    EXPECT_EQ(full.out, "Could not write \"full.tif\": No space left on device.\n");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(S_ISCHR(status_of(null_device).st_mode));
    EXPECT_TRUE(S_ISCHR(status_of(full_device).st_mode));
  }

  // A named pipe: with no reader the run fails at once instead of waiting;
  // a reader gets the whole result, after the run.
  ASSERT_EQ(mkfifo(directory.file("pipe.tif").c_str(), 0644), 0);
  const program_run no_reader =
      run_command(directory.path, {"/usr/bin/timeout", "-k", "5", "20", SHADEFIX_PROGRAM, "-o",
                                   "pipe.tif", "grey.png", "5", "1", "1"});
  EXPECT_EQ(no_reader.out, "Could not write \"pipe.tif\": No such device or address.\n");
  EXPECT_EQ(no_reader.status, 1);
  std::string piped;
  std::thread reader([&] { piped = read_file(directory.file("pipe.tif")); });
  // The reader has the pipe open once a writer that does not block gets in.
  int probe = -1;
  for (int tries = 0; tries < 5000 && probe < 0; ++tries) {
    probe = open(directory.file("pipe.tif").c_str(), O_WRONLY | O_NONBLOCK);
    if (probe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const program_run with_reader = correct_into("pipe.tif");
  if (probe >= 0) close(probe);
  reader.join();
  EXPECT_EQ(with_reader.out, "");
  EXPECT_EQ(with_reader.status, 0);
  EXPECT_TRUE(piped == expected) << piped.size() << " bytes reached the reader";
  EXPECT_TRUE(S_ISFIFO(status_of(directory.file("pipe.tif")).st_mode));

  // Nothing of the program's own is left beside any of them.
  for (const std::string& name : directory_entries(directory.path))
    EXPECT_NE(name[0], '.') << name;
  for (const std::string& name : directory_entries(directory.file("sub")))
    EXPECT_NE(name[0], '.') << name;
}

// The program's own standard output, named directly or through a link, is
// no place for the result: the messages would be lost in it.
TEST(EndToEnd, StandardOutputIsNoTarget) {
  temporary_directory directory;
  write_fixture(directory.path, "grey.png");
  write_file(directory.file("out.tif"), "");
  // The shell opens out.tif for its standard output before the program starts, so the target and
  // the output are the same file under one name.
  const program_run redirected = run_command(
      directory.path,
      {"/bin/sh", "-c", "exec \"$0\" -o out.tif grey.png 5 1 1 >out.tif", SHADEFIX_PROGRAM});
  EXPECT_EQ(redirected.status, 2);
  // The refusal itself lands in out.tif, which shows that the messages went there and that the
  // file was not replaced.
  EXPECT_EQ(read_file(directory.file("out.tif")),
            "Cannot write \"out.tif\": it is the standard output, where messages go.\n");
  ASSERT_EQ(symlink("/dev/stdout", directory.file("stdout.tif").c_str()), 0);
  // Here the link leads to whatever standard output happens to be, so the target has to be
  // resolved and cannot be recognised by its name.
  const program_run linked =
      run_program(directory.path, {"grey.png", "5", "1", "1", "-o", "stdout.tif"});
  EXPECT_EQ(linked.out, "Cannot write \"stdout.tif\": it is the standard output, where messages go.\n");
  EXPECT_EQ(linked.status, 2);
  // Both refusals must leave the directory as it was, without a default filtered.tif written
  // instead.
  EXPECT_EQ(directory_entries(directory.path),
            (std::vector<std::string>{"grey.png", "out.tif", "stdout.tif"}));
}

}  // namespace
