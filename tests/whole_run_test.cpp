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

}  // namespace
