/*
 * Feeds words to a command line reader and compares the numbers, options and problems it returns
 * with tables of expected values. Most tests build an argument array with a command name in front,
 * pass it to read_command_line, and check the fields of the returned command_line that the
 * expected outcome gives a meaning to. The two number readers are also tested directly, because
 * positional arguments that are no numbers must still yield a value. The last test works on the
 * process-wide thread count instead, and its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "threads/thread_split.h"

namespace {

// The longest leading part that forms a decimal number counts, after blanks, and the rest is
// ignored. An exponent needs digits, so "1e+" reads as 1, and with no number at all the value is
// 0. Hexadecimal, "inf" and "nan", which strtod would accept, are not numbers here: "0x10" stops
// after its first 0.
TEST(CommandLine, RealsReadTheLeadingDecimalNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"25", 25},     {"  \t2.5x", 2.5}, {"-3", -3},    {"+.5", 0.5},   {"5.", 5},
               {"1e2", 100},   {"1e", 1},         {"1e+", 1},    {"2E-1", 0.2},  {"abc", 0},
               {"", 0},        {".", 0},          {"-", 0},      {"0x10", 0},    {"inf", 0},
               {"nan", 0},     {"12abc", 12},     {"1.5.5", 1.5}};
  // The comparison is exact, so "2E-1" must give the very double that the literal 0.2 gives, not
  // one near it.
  for (const auto& c : cases) EXPECT_EQ(read_real(c.text), c.value) << '"' << c.text << '"';
  // A number too large for a double becomes infinity, not 0 or the largest finite value; the next
  // test shows read_integer turning the same text into 0.
  EXPECT_TRUE(std::isinf(read_real("1e999")));
}

// The fraction is dropped toward zero, then the low 32 bits are taken as a signed number. So
// 4294967297, which is 2^32 + 1, gives 1, and 3000000000 gives 3000000000 - 4294967296 =
// -1294967296. Values beyond the signed 64-bit range, infinity included, give 0.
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
  // Unlike the array main receives, this one has no null pointer after its last word, so the
  // reader must stop by the count it is given.
  char* four[] = {const_cast<char*>("shadefix"), const_cast<char*>("in.png"),
                  const_cast<char*>("7.5"), const_cast<char*>("a"), const_cast<char*>("b"),
                  const_cast<char*>("0"), const_cast<char*>("4"), const_cast<char*>("99")};
  // A count of 5 covers the command name and four arguments, ending at "b"; the "0", "4" and "99"
  // behind it must stay unread.
  command_line line = read_command_line(5, four);
  EXPECT_STREQ(line.input_file, "in.png");
  EXPECT_EQ(line.radius, 7.5);
  EXPECT_EQ(line.rescale_mode, 0);
  // The ratio is 3 when no sixth argument is given.
  EXPECT_EQ(line.rescale_ratio, 3);
  // Now all eight words count: "0" is the fifth argument and sets the mode, "4" is the sixth and
  // sets the ratio, and "99" is one too many and changes nothing.
  line = read_command_line(8, four);
  EXPECT_EQ(line.rescale_mode, 0);
  EXPECT_EQ(line.rescale_ratio, 4);
}

// An option takes the next word as its value even if that begins with a dash, so "--threads" "-1"
// is an invalid count and not a missing one. Words that are no known option, such as "-x" or
// "--help", are positional. Problems with options are reported ahead of too few arguments: "-o"
// alone is a missing value, although the four required arguments are missing too.
TEST(CommandLine, OptionsStandAnywhereBeforeTheirEnd) {
  using problem = command_line_problem;
  const struct {
    std::vector<std::string> words;  // after the command name
    problem expected;
    const char* output;  // also the option named by a problem
    // Zero means that no count was given, which cannot be confused with a given one: accepted
    // counts run from 1 to 4096, and "0" and "4097" are refused. Leading zeros do not make a
    // number octal or invalid, so "007" is 7.
    int32_t threads;
    const char* input;   // also the refused thread count
  } cases[] = {
      {{"in.png", "5", "0", "0"}, problem::none, nullptr, 0, "in.png"},
      {{"-o", "a.tif", "in.png", "5", "0", "0"}, problem::none, "a.tif", 0, "in.png"},
      {{"--output", "a.png", "--threads", "2", "in.png", "5", "0", "0"}, problem::none, "a.png",
       2, "in.png"},
      {{"--threads=12", "--output=-o", "in.png", "5", "0", "0"}, problem::none, "-o", 12,
       "in.png"},
      {{"--", "-o", "5", "0", "0"}, problem::none, nullptr, 0, "-o"},
      {{"-o", "a.tif", "--", "--threads", "5", "0", "0"}, problem::none, "a.tif", 0, "--threads"},
      {{"-x", "5", "0", "0"}, problem::none, nullptr, 0, "-x"},
      {{"--help", "5", "0", "0"}, problem::none, nullptr, 0, "--help"},
      // Options among and after the positional arguments, which keep their order.
      {{"in.png", "-o", "a.tif", "0"}, problem::too_few_arguments, nullptr, 0, nullptr},
      {{"in.png", "-o", "a.tif", "25", "0", "0"}, problem::none, "a.tif", 0, "in.png"},
      {{"in.png", "25", "0", "0", "--threads", "2"}, problem::none, nullptr, 2, "in.png"},
      {{"in.png", "25", "--output=b.png", "0", "0", "1", "--threads=3", "2"}, problem::none,
       "b.png", 3, "in.png"},
      {{"in.png", "25", "0", "0", "1", "2", "extra", "-o", "c.tif"}, problem::none, "c.tif", 0,
       "in.png"},
      // "--" may stand anywhere; after it every word is positional, "--" too.
      {{"in.png", "25", "--", "-o", "0", "--threads", "2"}, problem::none, nullptr, 0, "in.png"},
      {{"--threads", "2", "--", "--", "25", "0", "0"}, problem::none, nullptr, 2, "--"},
      {{"in.png", "25", "0", "0", "--threads"}, problem::missing_option_value, "--threads", 0,
       nullptr},
      {{"in.png", "-o", "a.tif", "25", "0", "0", "--output", "b.tif"}, problem::repeated_option,
       "--output", 0, nullptr},
      {{"in.png", "25", "0", "0", "--threads=x"}, problem::invalid_thread_count, "--threads", 0,
       "x"},
      {{"--threads", "007", "in.png", "5", "0", "0"}, problem::none, nullptr, 7, "in.png"},
      {{"--threads", "4096", "in.png", "5", "0", "0"}, problem::none, nullptr, 4096, "in.png"},
      {{"-o", "a.tif", "in.png", "5", "0"}, problem::too_few_arguments, nullptr, 0, nullptr},
      {{"--", "in.png", "5", "0"}, problem::too_few_arguments, nullptr, 0, nullptr},
      {{"-o"}, problem::missing_option_value, "-o", 0, nullptr},
      {{"--output="}, problem::missing_option_value, "--output", 0, nullptr},
      {{"--threads"}, problem::missing_option_value, "--threads", 0, nullptr},
      {{"--threads="}, problem::missing_option_value, "--threads", 0, nullptr},
      {{"-o", "a.tif", "--output", "b.tif"}, problem::repeated_option, "--output", 0, nullptr},
      {{"--threads", "1", "--threads=1"}, problem::repeated_option, "--threads", 0, nullptr},
      {{"--threads", "0"}, problem::invalid_thread_count, "--threads", 0, "0"},
      {{"--threads", "-1"}, problem::invalid_thread_count, "--threads", 0, "-1"},
      {{"--threads=2.5"}, problem::invalid_thread_count, "--threads", 0, "2.5"},
      {{"--threads", "4097"}, problem::invalid_thread_count, "--threads", 0, "4097"},
      {{"--threads", "99999999999"}, problem::invalid_thread_count, "--threads", 0, "99999999999"},
      {{"--threads", " 3"}, problem::invalid_thread_count, "--threads", 0, " 3"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("shadefix")};
    // The loop variable must be a reference: the pointers go into the table's own strings, which
    // outlive the checks below. With a copy, each pointer would dangle as soon as its iteration
    // ended.
    for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
    // The count includes the command name, as in main.
    const command_line line = read_command_line(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const std::string& word : c.words) shown += " " + word;
    EXPECT_EQ(line.problem, c.expected) << shown;
    // Comparing the pointers themselves would compare addresses, and building a string from a null
    // pointer is undefined, so null is given a text of its own that also reads well in a failure
    // message.
    const auto text = [](const char* t) { return std::string(t != nullptr ? t : "(none)"); };
    // Only the fields that belong to the expected outcome are compared. There is no default label,
    // so a compiler that warns about unhandled enumerators will point here when a new problem is
    // added.
    switch (c.expected) {
      case problem::none:
        EXPECT_EQ(text(line.output_file), text(c.output)) << shown;
        EXPECT_EQ(line.thread_count, c.threads) << shown;
        EXPECT_EQ(text(line.input_file), text(c.input)) << shown;
        break;
      case problem::invalid_thread_count:
      // No row of this table expects this problem or the next; their own tests below cover them.
      case problem::invalid_time_limit:
      case problem::invalid_level:
        EXPECT_EQ(text(line.problem_value), text(c.input)) << shown;
        // A refused value also names its option, so the check below applies as well. The name
        // comes without the value: "--threads=x" is reported as "--threads".
        [[fallthrough]];
      case problem::missing_option_value:
      case problem::repeated_option:
        EXPECT_EQ(text(line.problem_option), text(c.output)) << shown;
        break;
      case problem::too_few_arguments:
        break;
    }
  }
}

// Digits with an optional point are accepted, so "5." is 5, but signs, exponents and "inf" are
// not, although read_real takes "1e3". The 400 nines are well formed but exceed the largest
// double, about 1.8e308, and are refused too.
TEST(CommandLine, TimeLimitsAreDecimalSecondsAboveZero) {
  const struct {
    std::vector<std::string> words;
    command_line_problem expected;
    // Compared only when no problem is expected, where 0 means that no limit was given; the 1 in
    // the repeated row is not checked.
    double seconds;
    // Null leaves the reported value unchecked, as for the 400 nines.
    const char* problem_value;
  } cases[] = {
      {{"--time-limit", "30", "in.png", "5", "0", "0"}, command_line_problem::none, 30, nullptr},
      {{"--time-limit=0.25", "-o", "a.tif", "in.png", "5", "0", "0"}, command_line_problem::none,
       0.25, nullptr},
      {{"--time-limit", "5.", "in.png", "5", "0", "0"}, command_line_problem::none, 5, nullptr},
      {{"in.png", "5", "0", "0"}, command_line_problem::none, 0, nullptr},
      {{"--time-limit", "0"}, command_line_problem::invalid_time_limit, 0, "0"},
      {{"--time-limit", "0.000"}, command_line_problem::invalid_time_limit, 0, "0.000"},
      {{"--time-limit", "-1"}, command_line_problem::invalid_time_limit, 0, "-1"},
      {{"--time-limit", "1e3"}, command_line_problem::invalid_time_limit, 0, "1e3"},
      {{"--time-limit", "inf"}, command_line_problem::invalid_time_limit, 0, "inf"},
      {{"--time-limit", "."}, command_line_problem::invalid_time_limit, 0, "."},
      {{"--time-limit", std::string(400, '9')}, command_line_problem::invalid_time_limit, 0,
       nullptr},
      {{"--time-limit="}, command_line_problem::missing_option_value, 0, nullptr},
      {{"--time-limit", "1", "--time-limit=2"}, command_line_problem::repeated_option, 1, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("shadefix")};
    for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
    const command_line line = read_command_line(static_cast<int>(argv.size()), argv.data());
    // The second word is usually the value under test; a row of a single word, such as
    // "--time-limit=", has no second one to index.
    SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
    EXPECT_EQ(line.problem, c.expected);
    if (c.expected == command_line_problem::none) {
      // Exact comparison is sound because 30, 0.25, 5 and 0 all have exact binary forms.
      EXPECT_EQ(line.time_limit_seconds, c.seconds);
    } else {
      EXPECT_STREQ(line.problem_option, "--time-limit");
    }
    if (c.problem_value != nullptr) {
      EXPECT_STREQ(line.problem_value, c.problem_value);
    }
  }
}

// A level is read as a thread count is: plain decimal digits, here 1 to
// 65535; an empty one is a missing value. --16-bit is a word of its own.
TEST(CommandLine, LevelsAreWholeNumbersAndSixteenBitAFlag) {
  using problem = command_line_problem;
  const struct {
    std::vector<std::string> words;
    problem expected;
    // Zero means that no level was given, which is unambiguous because a given "0" is refused.
    uint32_t level;
    bool sixteen_bit;
    const char* named;  // the option named by a problem, the input file otherwise
    const char* problem_value;
  } cases[] = {
      {{"in.png", "5", "0", "0"}, problem::none, 0, false, "in.png", nullptr},
      {{"--level", "240", "in.png", "5", "0", "0"}, problem::none, 240, false, "in.png", nullptr},
      {{"in.png", "5", "--level=65535", "0", "0", "--16-bit"}, problem::none, 65535, true,
       "in.png", nullptr},
      {{"--16-bit", "--level", "007", "in.png", "5", "0", "0"}, problem::none, 7, true, "in.png",
       nullptr},
      {{"--level", "1", "in.png", "5", "0", "0"}, problem::none, 1, false, "in.png", nullptr},
      // After "--", and glued to a value, they are positional arguments.
      {{"--", "--16-bit", "5", "0", "0"}, problem::none, 0, false, "--16-bit", nullptr},
      {{"--16-bit=yes", "5", "0", "0"}, problem::none, 0, false, "--16-bit=yes", nullptr},
      {{"in.png", "5", "0", "0", "--", "--level", "9"}, problem::none, 0, false, "in.png",
       nullptr},
      {{"--level", "0"}, problem::invalid_level, 0, false, "--level", "0"},
      {{"--level", "65536"}, problem::invalid_level, 0, false, "--level", "65536"},
      {{"--level=1.5"}, problem::invalid_level, 0, false, "--level", "1.5"},
      {{"--level", "-3"}, problem::invalid_level, 0, false, "--level", "-3"},
      {{"--level", "abc"}, problem::invalid_level, 0, false, "--level", "abc"},
      {{"--level", "+7"}, problem::invalid_level, 0, false, "--level", "+7"},
      {{"--level", " 7"}, problem::invalid_level, 0, false, "--level", " 7"},
      {{"--level", "99999999999999999999"}, problem::invalid_level, 0, false, "--level",
       "99999999999999999999"},
      {{"--level", ""}, problem::missing_option_value, 0, false, "--level", nullptr},
      {{"--level="}, problem::missing_option_value, 0, false, "--level", nullptr},
      {{"in.png", "5", "0", "0", "--level"}, problem::missing_option_value, 0, false, "--level",
       nullptr},
      {{"--level", "2", "--level=2"}, problem::repeated_option, 0, false, "--level", nullptr},
      {{"--16-bit", "in.png", "--16-bit"}, problem::repeated_option, 0, false, "--16-bit",
       nullptr},
      // A refused level is refused before the arguments are counted.
      {{"--level", "0", "in.png"}, problem::invalid_level, 0, false, "--level", "0"},
      {{"--16-bit", "in.png", "5", "0"}, problem::too_few_arguments, 0, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("shadefix")};
    for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
    const command_line line = read_command_line(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    // Brackets keep an empty word and the leading blank of " 7" visible in a failure message.
    for (const std::string& word : c.words) shown += " [" + word + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(line.problem, c.expected);
    const auto text = [](const char* t) { return std::string(t != nullptr ? t : "(none)"); };
    if (c.expected == problem::none) {
      EXPECT_EQ(line.level, c.level);
      EXPECT_EQ(line.sixteen_bit, c.sixteen_bit);
      EXPECT_EQ(text(line.input_file), text(c.named));
    } else if (c.expected != problem::too_few_arguments) {
      EXPECT_EQ(text(line.problem_option), text(c.named));
      // For a missing value or a repeated option the expected value is null, so this also checks
      // that no refused value is reported with them.
      EXPECT_EQ(text(line.problem_value), text(c.problem_value));
    }
  }
}

// --all-pages is a flag, at most once, in any position before "--".
TEST(CommandLine, AllPagesIsAFlagGivenAtMostOnce) {
  using problem = command_line_problem;
  const struct {
    std::vector<std::string> words;
    problem expected;
    bool all_pages;
    // Null where a problem is expected, since the input file is then not compared.
    const char* input_file;
  } cases[] = {
      {{"in.tif", "5", "0", "0"}, problem::none, false, "in.tif"},
      {{"in.tif", "5", "--all-pages", "0", "0"}, problem::none, true, "in.tif"},
      {{"--all-pages", "--16-bit", "in.tif", "5", "0", "0"}, problem::none, true, "in.tif"},
      {{"--", "--all-pages", "5", "0", "0"}, problem::none, false, "--all-pages"},
      {{"--all-pages=yes", "5", "0", "0"}, problem::none, false, "--all-pages=yes"},
      {{"--all-pages", "in.tif", "5", "0", "0", "--all-pages"}, problem::repeated_option, true,
       nullptr},
      {{"--all-pages", "in.tif", "5", "0"}, problem::too_few_arguments, true, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("shadefix")};
    for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
    std::string shown;
    for (const std::string& word : c.words) shown += " [" + word + "]";
    SCOPED_TRACE(shown);
    const command_line line = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.problem, c.expected);
    // Checked for failing rows too: the flag stays set when a repeat or a lack of arguments ends
    // the reading with a problem.
    EXPECT_EQ(line.all_pages, c.all_pages);
    if (c.expected == problem::none) {
      EXPECT_STREQ(line.input_file, c.input_file);
    }
    if (c.expected == problem::repeated_option) {
      EXPECT_STREQ(line.problem_option, "--all-pages");
    }
  }
}

// Without the options and the "--", the positional words are "in.png", "7.5", "a", "b",
// "--threads", "4" and "9". The second "--threads" is therefore no repeated option, and the
// seventh word is ignored.
TEST(CommandLine, PositionalArgumentsKeepTheirOrderAroundOptions) {
  const char* words[] = {"shadefix", "in.png", "-o",  "x.tif", "7.5", "--threads", "2", "a",
                         "--",       "b",      "--threads", "4", "9"};
  const command_line line =
      read_command_line(static_cast<int>(std::size(words)), const_cast<char**>(words));
  EXPECT_EQ(line.problem, command_line_problem::none);
  EXPECT_STREQ(line.input_file, "in.png");
  // The radius is also kept as the text that was typed, beside its numeric value.
  EXPECT_STREQ(line.radius_text, "7.5");
  EXPECT_EQ(line.thread_count, 2);
  // As a number, a word without leading digits reads as 0.
  EXPECT_EQ(line.rescale_mode, 0);  // "--threads" after "--" is the fifth argument
  EXPECT_EQ(line.rescale_ratio, 4);
}

TEST(CommandLine, ThreadsGivenTakePrecedenceOverTheEnvironment) {
  // Each test runs in a process of its own, so the environment is read here
  // for the first time.
  setenv("OMP_NUM_THREADS", "5", 1);
  // The environment must be set before this first call, and it decides as long as no count has
  // been set.
  EXPECT_EQ(thread_count(), 5);
  set_thread_count(3);
  EXPECT_EQ(thread_count(), 3);
  // Zero withdraws the count set above and lets the environment decide again; it is also what
  // read_command_line returns when "--threads" is absent.
  set_thread_count(0);
  EXPECT_EQ(thread_count(), 5);
}

}  // namespace
