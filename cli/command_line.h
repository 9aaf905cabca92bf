// Reading the command line: numbers with atof's behaviour on decimal text.
#pragma once

#include <cstdint>

// The leading decimal number of `text` (after white space), or 0 when there
// is none. Hexadecimal, "inf" and "nan" texts hold no decimal number.
double read_real(const char* text);

// read_real truncated toward zero to 64 bits, then its low 32 bits as a
// signed value; a number outside the 64-bit range reads as 0.
int32_t read_integer(const char* text);

struct command_line {
  const char* input_file;
  const char* radius_text;
  double radius;
  int32_t rescale_mode;
  int32_t rescale_ratio;
};

// The four required arguments must be present (argc >= 5).
command_line read_command_line(int argc, char** argv);

enum class info_request { none, help, version };

// "--help", "-h" or "--version" asks for information only when it is the sole
// argument; anywhere else it is an ordinary argument (an input file named
// "--help", say), so every run that worked before still does.
info_request read_info_request(int argc, char** argv);
