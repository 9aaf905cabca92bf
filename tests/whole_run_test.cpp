// Whole runs of the program against the reference program, which blurs,
// rescales, divides and saves the straightforward way through FreeImage: the
// files must be the same bytes in both modes and on any thread count.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

TEST(WholeRun, WritesTheReferenceProgramsFileInBothModesOnAnyThreadCount) {
  temporary_directory directory;
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> noise(0, 40);
  // Uneven lighting with noise, dark holes and saturated spots.
  save(make_grey(301, 203,
                 [&](unsigned x, unsigned y) -> uint8_t {
                   if ((x * 7 + y * 3) % 97 == 0) return 0;
                   if ((x + y * 5) % 89 == 0) return 255;
                   return static_cast<uint8_t>(60 + x / 3 + y / 4 + noise(random));
                 })
           .get(),
       FIF_PNG, directory.file("lit.png"));
  const std::vector<std::vector<std::string>> argument_lists = {
      {"lit.png", "25", "0", "0"},         {"lit.png", "4", "0", "0", "1"},
      {"lit.png", "2.5", "0", "0", "1", "2"}, {"lit.png", "1", "0", "0", "1", "7"},
      {"lit.png", "3", "0", "0", "1", "1"},
  };
  for (const std::vector<std::string>& arguments : argument_lists) {
    std::vector<std::string> reference_command = {SHADEFIX_REFERENCE_PROGRAM};
    reference_command.insert(reference_command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(run_command(directory.path, reference_command).status, 0);
    const std::string expected = read_file(directory.file("filtered.tif"));
    ASSERT_FALSE(expected.empty());
    for (const char* threads : {"1", "2", "5", "8"}) {
      const program_run run =
          run_program(directory.path, arguments, {std::string("OMP_NUM_THREADS=") + threads});
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(read_file(directory.file("filtered.tif")) == expected)
          << arguments[1] << " " << arguments.size() << " arguments, " << threads << " threads";
    }
  }
}

// With --16-bit, 16-bit grey PNG, TIFF and PGM files, in both modes and with
// a level, give the reference program's 16-bit result on any thread count,
// saved by the formats that hold 16-bit grey. Our own PNG and TIFF readers
// decline them (the reference program has none): FreeImage reads them.
TEST(WholeRun, SixteenBitImagesGiveTheReferenceProgramsFile) {
  temporary_directory directory;
  std::mt19937 random(2031);
  std::uniform_int_distribution<int> noise(0, 3000);
  const bitmap_ptr lit = make_grey16(97, 61, [&](unsigned x, unsigned y) -> uint16_t {
    if ((x * 7 + y * 3) % 53 == 0) return 0;
    if ((x + y * 5) % 41 == 0) return 65535;
    return static_cast<uint16_t>(9000 + x * 211 + y * 157 + noise(random));
  });
  FreeImage_SetDotsPerMeterX(lit.get(), 11811);
  FreeImage_SetDotsPerMeterY(lit.get(), 5906);
  save(lit.get(), FIF_PNG, directory.file("lit.png"));
  save(lit.get(), FIF_TIFF, directory.file("lit.tif"));
  save(lit.get(), FIF_PGMRAW, directory.file("lit.pgm"));
  const std::vector<std::vector<std::string>> argument_lists = {
      {"lit.png", "6", "0", "0"},
      {"lit.tif", "6", "0", "0"},
      {"lit.pgm", "6", "0", "0"},
      {"lit.png", "2.5", "0", "0", "1", "2"},
      {"lit.tif", "3", "0", "0", "1", "1"},
      {"--level", "50000", "lit.pgm", "6", "0", "0"},
      {"--level=7", "lit.tif", "4", "0", "0", "1", "3"},
      {"-o", "out.png", "lit.tif", "6", "0", "0"},
      {"-o", "out.pgm", "--level", "65535", "lit.png", "6", "0", "0"},
  };
  for (const std::vector<std::string>& listed : argument_lists) {
    std::vector<std::string> arguments = listed;
    arguments.insert(arguments.begin(), "--16-bit");
    const std::string output =
        directory.file(listed[0] == "-o" ? listed[1] : std::string("filtered.tif"));
    std::string shown;
    for (const std::string& word : listed) shown += " " + word;
    SCOPED_TRACE(shown);
    std::vector<std::string> reference_command = {SHADEFIX_REFERENCE_PROGRAM};
    reference_command.insert(reference_command.end(), arguments.begin(), arguments.end());
    const program_run reference = run_command(directory.path, reference_command);
    ASSERT_EQ(reference.status, 0) << reference.out;
    const std::string expected = read_file(output);
    const bitmap_ptr result = load(output);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(result.get()), FIT_UINT16);
    EXPECT_EQ(FreeImage_GetWidth(result.get()), 97u);
    EXPECT_EQ(FreeImage_GetHeight(result.get()), 61u);
    for (const char* threads : {"1", "3", "8"}) {
      const program_run run =
          run_program(directory.path, arguments, {std::string("OMP_NUM_THREADS=") + threads});
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out + run.err, "");
      EXPECT_TRUE(read_file(output) == expected) << threads << " threads";
    }
  }
}

}  // namespace
