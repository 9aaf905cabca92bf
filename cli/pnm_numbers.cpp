#include "cli/pnm_numbers.h"

#include <climits>
#include <cstdint>

namespace {

struct number {
  bool found;  // false at the end of the file
  bool fits;   // within an int
  int64_t value;
};

// The next number as the reader takes it: whatever is not a digit is
// skipped, and so is a comment from '#' to the end of its line; the
// character that ends the number is consumed with it.
number next_number(std::FILE* file) {
  int c = std::getc(file);
  for (;;) {
    if (c == EOF) return {false, true, 0};
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::getc(file);
      if (c == EOF) return {false, true, 0};
    }
    if (c >= '0' && c <= '9') break;
    c = std::getc(file);
  }
  number n{true, true, 0};
  while (c >= '0' && c <= '9') {
    if (n.fits) {
      n.value = n.value * 10 + (c - '0');
      n.fits = n.value <= INT_MAX;
    }
    c = std::getc(file);
  }
  return n;
}

}  // namespace

bool pnm_numbers_fit(std::FILE* file) {
  const int p = std::getc(file);
  const int kind = std::getc(file);
  if (p != 'P' || kind < '1' || kind > '6') return true;
  const bool has_maximum = kind != '1' && kind != '4';
  const number width = next_number(file);
  const number height = next_number(file);
  const number maximum = has_maximum ? next_number(file) : number{true, true, 1};
  if (!width.fits || !height.fits || !maximum.fits) return false;
  if (!width.found || !height.found || !maximum.found) return true;
  // The reader refuses such a maximum itself.
  if (maximum.value <= 0 || maximum.value > 65535) return true;
  const int channels = kind == '3' || kind == '6' ? 3 : 1;
  const uint64_t samples = static_cast<uint64_t>(width.value) * height.value * channels;
  if (kind <= '3') {  // text samples
    for (uint64_t i = 0; i < samples; ++i) {
      const number sample = next_number(file);
      if (!sample.found) return true;
      if (!sample.fits || (has_maximum && sample.value > maximum.value)) return false;
    }
  } else if (kind != '4' && maximum.value > 255) {  // 16-bit samples, most significant byte first
    for (uint64_t i = 0; i < samples; ++i) {
      const int high = std::getc(file);
      if (high == EOF) return true;
      // The reader takes a last, single byte as the high one of a sample.
      const int low = std::getc(file);
      if ((high << 8 | (low == EOF ? 0 : low)) > maximum.value) return false;
      if (low == EOF) return true;
    }
  }
  return true;
}
