#include "cli/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the longest prefix of `text` that is a decimal number, 0 if none.
size_t decimal_prefix_length(const char* text) {
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = 0;
  while (is_digit(text[i])) ++i, ++digits;
  if (text[i] == '.') {
    ++i;
    while (is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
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
  const std::string number(text, length);
  return std::strtod(number.c_str(), nullptr);
}

int32_t read_integer(const char* text) {
  const double value = read_real(text);
  constexpr double two_to_63 = 9223372036854775808.0;
  if (!(value >= -two_to_63 && value < two_to_63)) return 0;
  const auto whole = static_cast<int64_t>(value);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

command_line read_command_line(int argc, char** argv) {
  command_line line{argv[1], argv[2], read_real(argv[2]), 0, 3};
  if (argc > 5) line.rescale_mode = read_integer(argv[5]);
  if (argc > 6) line.rescale_ratio = read_integer(argv[6]);
  return line;
}

info_request read_info_request(int argc, char** argv) {
  if (argc != 2) return info_request::none;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    return info_request::help;
  if (std::strcmp(argv[1], "--version") == 0) return info_request::version;
  return info_request::none;
}
