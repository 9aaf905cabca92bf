/*
 * Turns argv into one command_line record and prints nothing itself. read_command_line walks the
 * words once, storing options as it meets them and collecting positional arguments, which it
 * converts after the loop. The first problem ends the walk and is returned in the record. Two
 * kinds of number reading meet here: read_real and read_integer take what they can and fall back
 * to 0, while the option readers refuse the whole text and use 0 to say so. Texts in the record
 * point into argv or at literals, so argv must outlive it.
 */
#include "cli/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// whatever the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the longest prefix of `text` that is a decimal number, 0 if none.
size_t decimal_prefix_length(const char* text) {
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = 0;
  while (is_digit(text[i])) ++i, ++digits;
  // Digits may stand on either side of the point: ".5" and "5." both count, a lone "." does not.
  if (text[i] == '.') {
    ++i;
    while (is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // The exponent joins the number only once a digit follows it: "2e+3" gives length 4, but "2e+"
  // gives 1.
  size_t end = i;
  if (text[i] == 'e' || text[i] == 'E') {
    size_t j = i + 1;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (is_digit(text[j])) {
      while (is_digit(text[j])) ++j;
      end = j;
    }
  }
  return end;
}

}  // namespace

double read_real(const char* text) {
  while (is_space(*text)) ++text;
  const size_t length = decimal_prefix_length(text);
  if (length == 0) return 0.0;
  // strtod would accept more than a decimal number, so it sees only the prefix: "0x10" is cut to
  // "0" and gives 0, not 16. An overflowing text such as "1e999" still gives infinity.
  const std::string number(text, length);
  return std::strtod(number.c_str(), nullptr);
}

int32_t read_integer(const char* text) {
  const double value = read_real(text);
  constexpr double two_to_63 = 9223372036854775808.0;
  // Converting an out-of-range double to int64_t is undefined, so this test must come first. It is
  // written negated so that a NaN would fail it too; infinity also ends as 0.
  if (!(value >= -two_to_63 && value < two_to_63)) return 0;
  const auto whole = static_cast<int64_t>(value);
  // Going through unsigned types makes the cut to 32 bits a plain modulo: 4294967299 is 2^32 + 3
  // and gives 3.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

namespace {

// A whole number 1..largest in plain decimal digits, else 0.
int64_t read_whole_number(const char* text, int64_t largest) {
  int64_t number = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!is_digit(*c)) return 0;
    number = number * 10 + (*c - '0');
    // Checked after each digit, so the number is at most `largest` before the next multiplication
    // and a long text cannot overflow. An empty text leaves 0, which is a refusal too.
    if (number > largest) return 0;
  }
  return number;
}

// Seconds written as plain decimal digits with an optional fraction, above
// 0 and finite; else 0.
double read_time_limit(const char* text) {
  const char* c = text;
  size_t digits = 0;
  while (is_digit(*c)) ++c, ++digits;
  if (*c == '.') {
    ++c;
    while (is_digit(*c)) ++c, ++digits;
  }
  // The whole text must have been used, so signs, blanks and exponents are refused before strtod
  // could accept them.
  if (digits == 0 || *c != '\0') return 0;
  const double seconds = std::strtod(text, nullptr);
  // The upper bound refuses digits so many that they overflow to infinity; a fraction so small
  // that it reads as 0 is refused as well.
  return seconds > 0 && seconds <= 1e300 ? seconds : 0;
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of the option at argv[index]: glued on after '=' when `glued` is
// set, else the next argument. Advances `index` past what was used.
const char* option_value(int argc, char** argv, int& index, const char* glued) {
  if (glued != nullptr) {
    ++index;
    return glued;
  }
  // With the option as the last word, `index` ends one past argc and the result is nullptr: for
  // argc 3 and an option at 2, it becomes 4, and 3 < 3 fails.
  index += 2;
  return index - 1 < argc ? argv[index - 1] : nullptr;
}

}  // namespace

command_line read_command_line(int argc, char** argv) {
  // The values follow the order of the fields in command_line. The default ratio appears as a
  // number and as text, and the two must agree.
  command_line command{command_line_problem::none, nullptr, nullptr, nullptr, 0, nullptr,
                       nullptr, 0.0, 0, 3, "3", 0.0, nullptr, false, 0, nullptr, false};
  bool threads_given = false;
  bool options_ended = false;
  // The positional arguments, in order; those past the sixth are not kept.
  char* arguments[6] = {};
  int argument_count = 0;
  int index = 1;
  while (index < argc) {
    const char* word = argv[index];
    if (options_ended) {
      if (argument_count < 6) arguments[argument_count] = argv[index];
      ++argument_count;
      ++index;
      continue;
    }
    const bool output = std::strcmp(word, "-o") == 0 || std::strcmp(word, "--output") == 0 ||
                        starts_with(word, "--output=");
    const bool threads = std::strcmp(word, "--threads") == 0 || starts_with(word, "--threads=");
    const bool time_limit =
        std::strcmp(word, "--time-limit") == 0 || starts_with(word, "--time-limit=");
    const bool level = std::strcmp(word, "--level") == 0 || starts_with(word, "--level=");
    // Reached only before the options end, so a second "--" is positional. After an option that
    // wants a value, "--" is taken as that value and ends nothing.
    if (std::strcmp(word, "--") == 0) {
      options_ended = true;
      ++index;
      continue;
    }
    const bool sixteen_bit = std::strcmp(word, "--16-bit") == 0;
    if (sixteen_bit || std::strcmp(word, "--all-pages") == 0) {
      bool& flag = sixteen_bit ? command.sixteen_bit : command.all_pages;
      if (flag) {
        command.problem = command_line_problem::repeated_option;
        command.problem_option = sixteen_bit ? "--16-bit" : "--all-pages";
        return command;
      }
      flag = true;
      ++index;
      continue;
    }
    if (!output && !threads && !time_limit && !level) {
      if (argument_count < 6) arguments[argument_count] = argv[index];
      ++argument_count;
      ++index;
      continue;
    }
    // Only the first '=' separates: "--output=a=b" names the file "a=b".
    const char* equals = std::strchr(word, '=');
    const char* value = option_value(argc, argv, index, equals != nullptr ? equals + 1 : nullptr);
    const char* option = time_limit ? "--time-limit"
                         : level    ? "--level"
                         : !output  ? "--threads"
                         : std::strcmp(word, "-o") == 0 ? "-o"
                                                        : "--output";
    // Only a command line with a problem names an option.
    const auto refuse = [&](command_line_problem problem) {
      command.problem = problem;
      command.problem_option = option;
      return command;
    };
    // Tested before repetition, so "-o a -o" is reported as a missing value.
    if (value == nullptr || *value == '\0')
      return refuse(command_line_problem::missing_option_value);
    if (output       ? command.output_file != nullptr
        : time_limit ? command.time_limit_text != nullptr
        : level      ? command.level_text != nullptr
                     : threads_given)
      return refuse(command_line_problem::repeated_option);
    if (output) {
      command.output_file = value;
      continue;
    }
    if (time_limit) {
      command.time_limit_text = value;
      command.time_limit_seconds = read_time_limit(value);
      if (command.time_limit_seconds == 0) {
        command.problem_value = value;
        return refuse(command_line_problem::invalid_time_limit);
      }
      continue;
    }
    if (level) {
      command.level_text = value;
      command.level = static_cast<uint32_t>(read_whole_number(value, largest_level));
      if (command.level == 0) {
        command.problem_value = value;
        return refuse(command_line_problem::invalid_level);
      }
      continue;
    }
    threads_given = true;
    command.thread_count = static_cast<int32_t>(read_whole_number(value, largest_thread_count));
    if (command.thread_count == 0) {
      command.problem_value = value;
      return refuse(command_line_problem::invalid_thread_count);
    }
  }
  // Judged after the loop, so a bad option is reported even when arguments are missing too.
  if (argument_count < 4) {
    command.problem = command_line_problem::too_few_arguments;
    return command;
  }
  // The third and fourth arguments count towards the required four but their texts are not read.
  command.input_file = arguments[0];
  command.radius_text = arguments[1];
  command.radius = read_real(arguments[1]);
  // Read as an integer, so "0.9" gives mode 0.
  if (argument_count > 4) command.rescale_mode = read_integer(arguments[4]);
  if (argument_count > 5) {
    command.rescale_ratio_text = arguments[5];
    command.rescale_ratio = read_integer(arguments[5]);
  }
  return command;
}

info_request read_info_request(int argc, char** argv) {
  if (argc != 2) return info_request::none;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    return info_request::help;
  if (std::strcmp(argv[1], "--version") == 0) return info_request::version;
  return info_request::none;
}
