// Reading the command line: numbers with atof's behaviour on decimal text.
#pragma once

#include <cstdint>

#include "threads/thread_split.h"

// The leading decimal number of `text` (after white space), or 0 when there
// is none. Hexadecimal, "inf" and "nan" texts hold no decimal number.
double read_real(const char* text);

// read_real truncated toward zero to 64 bits, then its low 32 bits as a
// signed value; a number outside the 64-bit range reads as 0.
int32_t read_integer(const char* text);

// What is wrong with a command line, if anything.
enum class command_line_problem {
  none,
  too_few_arguments,     // fewer than four positional arguments
  missing_option_value,  // -o, --output or --threads last, or an empty value
  repeated_option,       // the same option given twice
  invalid_thread_count,  // --threads with anything but a whole number 1..4096
  invalid_time_limit,    // --time-limit with anything but a decimal number above 0
  invalid_level,         // --level with anything but a whole number 1..65535
};

// --threads takes at most largest_thread_count (threads/thread_split.h).

// --level takes at most the largest 16-bit sample; an 8-bit image takes at
// most 255, which only the image can tell.
inline constexpr uint32_t largest_level = UINT16_MAX;

struct command_line {
  command_line_problem problem;
  const char* problem_option;  // the option word concerned
  const char* problem_value;   // the value refused as a thread count, time limit or level
  const char* output_file;     // nullptr unless -o or --output names one
  int32_t thread_count;        // 0 unless --threads gives one
  const char* input_file;
  const char* radius_text;
  double radius;
  int32_t rescale_mode;
  int32_t rescale_ratio;
  const char* rescale_ratio_text;  // as given; "3" when it is not
  double time_limit_seconds;    // 0 unless --time-limit gives one
  const char* time_limit_text;  // as given
  bool sixteen_bit;             // --16-bit: 16-bit greyscale is corrected too
  uint32_t level;               // 0 unless --level gives one
  const char* level_text;       // as given
  bool all_pages;               // --all-pages: every page of a TIFF stack, not the first only
};

// Up to "--" (which may stand anywhere, and ends them), the exact words
// "-o FILE", "--output FILE", "--output=FILE", "--threads N", "--threads=N",
// "--time-limit SECONDS", "--time-limit=SECONDS", "--level N", "--level=N"
// "--16-bit" and "--all-pages" are options, in any position and each at most once; every
// other word is a positional argument ("-x" is a file name, and so is
// "--16-bit=yes"), in order, and those after the sixth are ignored. So
// amount and threshold cannot be one of these words unless they follow "--".
command_line read_command_line(int argc, char** argv);

enum class info_request { none, help, version };

// "--help", "-h" or "--version" asks for information only when it is the sole
// argument; anywhere else it is an ordinary argument, so that a file named
// "--help" can be corrected like any other.
info_request read_info_request(int argc, char** argv);
