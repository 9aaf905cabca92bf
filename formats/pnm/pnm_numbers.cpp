#include "formats/pnm/pnm_numbers.h"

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

namespace {

// A run of digits in a P1 file: where it is and what the reader makes of it.
struct digit_run {
  size_t start;
  size_t length;
  bool overflows;  // past INT_MAX at some digit
  uint32_t wrapped;  // the value modulo 2^32, as the reader's arithmetic gives it
};

// The runs of a P1 file after its magic, as the reader finds its numbers:
// what is not a digit is skipped, and so is a comment from '#' to the end of
// its line.
std::vector<digit_run> p1_runs(const std::vector<uint8_t>& bytes) {
  std::vector<digit_run> runs;
  size_t at = 2;
  while (at < bytes.size()) {
    const uint8_t c = bytes[at];
    if (c == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
      continue;
    }
    if (c < '0' || c > '9') {
      ++at;
      continue;
    }
    digit_run run{at, 0, false, 0};
    int64_t value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      run.wrapped = run.wrapped * 10u + static_cast<uint32_t>(bytes[at] - '0');
      if (!run.overflows) {
        value = value * 10 + (bytes[at] - '0');
        run.overflows = value > INT_MAX;
      }
      ++at;
      ++run.length;
    }
    runs.push_back(run);
  }
  return runs;
}

bool is_p1(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '1';
}

}  // namespace

bool pnm_needs_mend(std::FILE* file) {
  if (std::getc(file) != 'P' || std::getc(file) != '1') return false;
  std::vector<uint8_t> bytes{'P', '1'};
  int c = 0;
  while ((c = std::getc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  const std::vector<digit_run> runs = p1_runs(bytes);
  // The width and the height are the first two numbers; past them, samples.
  for (size_t i = 2; i < runs.size(); ++i)
    if (runs[i].overflows) return true;
  return false;
}

void mend_pnm(std::vector<uint8_t>& bytes) {
  if (!is_p1(bytes)) return;
  const std::vector<digit_run> runs = p1_runs(bytes);
  std::vector<uint8_t> mended;
  mended.reserve(bytes.size());
  size_t copied = 0;
  for (size_t i = 2; i < runs.size(); ++i) {
    if (!runs[i].overflows) continue;
    mended.insert(mended.end(), bytes.begin() + static_cast<long>(copied),
                  bytes.begin() + static_cast<long>(runs[i].start));
    mended.push_back(static_cast<int32_t>(runs[i].wrapped) == 0 ? '0' : '1');
    copied = runs[i].start + runs[i].length;
  }
  mended.insert(mended.end(), bytes.begin() + static_cast<long>(copied), bytes.end());
  bytes.swap(mended);
}
