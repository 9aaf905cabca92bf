#include <gtest/gtest.h>

#include <cmath>

#include "cli/command_line.h"

namespace {

TEST(CommandLine, RealsReadTheLeadingDecimalNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"25", 25},     {"  \t2.5x", 2.5}, {"-3", -3},    {"+.5", 0.5},   {"5.", 5},
               {"1e2", 100},   {"1e", 1},         {"1e+", 1},    {"2E-1", 0.2},  {"abc", 0},
               {"", 0},        {".", 0},          {"-", 0},      {"0x10", 0},    {"inf", 0},
               {"nan", 0},     {"12abc", 12},     {"1.5.5", 1.5}};
  for (const auto& c : cases) EXPECT_EQ(read_real(c.text), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(std::isinf(read_real("1e999")));
}

TEST(CommandLine, IntegersTruncateAndKeepTheLow32Bits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"1", 1},           {"0.9", 0},          {"-1", -1},          {"-0.9", 0},
               {"yes", 0},         {"2.7", 2},          {"4294967296", 0},   {"4294967297", 1},
               {"2147483648", -2147483648}, {"1e30", 0},  {"-1e30", 0},       {"1e999", 0},
               {"9223372036854775807", 0},  // rounds to 2^63, outside the range
               {"-9223372036854775808", 0}, {"3000000000", -1294967296}};
  for (const auto& c : cases) EXPECT_EQ(read_integer(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, OptionalArgumentsAreReadWhenPresent) {
  char* four[] = {const_cast<char*>("shadefix"), const_cast<char*>("in.png"),
                  const_cast<char*>("7.5"), const_cast<char*>("a"), const_cast<char*>("b"),
                  const_cast<char*>("0"), const_cast<char*>("4"), const_cast<char*>("99")};
  command_line line = read_command_line(5, four);
  EXPECT_STREQ(line.input_file, "in.png");
  EXPECT_EQ(line.radius, 7.5);
  EXPECT_EQ(line.rescale_mode, 0);
  EXPECT_EQ(line.rescale_ratio, 3);
  line = read_command_line(8, four);
  EXPECT_EQ(line.rescale_mode, 0);
  EXPECT_EQ(line.rescale_ratio, 4);
}

}  // namespace
