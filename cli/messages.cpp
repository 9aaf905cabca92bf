/*
 * Prints the program's usage, version and refusal or failure texts to standard output, each
 * function filling one message from its arguments. Nothing is returned and no run is ended here;
 * that is left to the caller. Strings handed in go to printf's %s, so they must be non-null and
 * null-terminated, and a percent sign in a path prints as it stands because the path is never the
 * format.
 */
#include "cli/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

void print_usage() {
  std::fputs(
      "Usage : shadefix <input_file> <radius (double)> <amount (double)> <threshold (int)> "
      "<rescale_mode (bool)> <rescale_ratio (int)>\n",
      stdout);
}

// The build defines SHADEFIX_VERSION from the project's version, so the
// program can never report a version other than the one it was built as.
void print_version() { std::printf("shadefix %s\n", SHADEFIX_VERSION); }

void print_unsupported_color_mode() { std::printf("%s\n", "Unsupported color mode."); }

// This message has never ended with a line end; scripts may match it as is.
void print_palettized() {
  // fputs adds no line end, where puts would.
  std::fputs("This is a palettized 8-bit bitmap - convert it to greyscale.", stdout);
}

void print_file_not_found(const char* path) {
  std::printf("%s%s%s\n", "File \"", path, "\" not found.");
}

void print_unknown_format(const char* path) {
  std::printf("File \"%s\" is not in an image format that can be read.\n", path);
}

void print_not_a_regular_file(const char* path) {
  std::printf("File \"%s\" is not a regular file.\n", path);
}

void print_unsafe_format(const char* path, const char* format_name) {
  std::printf("File \"%s\" is in %s format, which is not read: the library's reader for it "
              "is unsafe on damaged files.\n",
              path, format_name);
}

// Refuses one damaged file, where print_unsafe_format refuses a format as a whole.
void print_unsafe_layout(const char* path, const char* format_name) {
  std::printf("File \"%s\" is not read: it is a damaged %s file of a kind the library's reader "
              "is unsafe on.\n",
              path, format_name);
}

// Takes the text rather than a double, so that input that is no number, such as "abc", can be
// shown.
void print_invalid_radius(const char* radius_text) {
  std::printf("Invalid radius \"%s\": it must be a finite number.\n", radius_text);
}

void print_radius_too_large(const char* radius_text, int64_t kernel_length) {
  // Lengths past 2^62 are not counted exactly (see gaussian_kernel_length).
  if (kernel_length == std::numeric_limits<int64_t>::max()) {
    // The largest int64_t is a marker here, not a length, so a bound is printed in place of a
    // number of taps.
    std::printf("Radius \"%s\" is too large: its kernel would need more than 2^62 taps.\n",
                radius_text);
    return;
  }
  std::printf("Radius \"%s\" is too large: its kernel would need %" PRId64 " taps.\n",
              radius_text, kernel_length);
}

// The signed type lets a ratio of 0 or -3 print as it was given.
void print_invalid_rescale_ratio(int32_t rescale_ratio) {
  std::printf("Invalid rescale ratio %" PRId32 ": it must be at least 1.\n", rescale_ratio);
}

void print_rescale_ratio_too_large(int32_t rescale_ratio, unsigned width, unsigned height) {
  std::printf("Rescale ratio %" PRId32 " is too large for a %u x %u image.\n", rescale_ratio,
              width, height);
}

namespace {

// Whole mebibytes, rounded up so that a figure above the limit never prints
// as equal to it.
uint64_t mebibytes(uint64_t bytes) { return bytes / (1u << 20) + (bytes % (1u << 20) != 0); }

}  // namespace

void print_image_too_large(const char* path, unsigned width, unsigned height,
                           uint64_t needed_bytes, uint64_t limit_bytes) {
  // The need is rounded up and the limit down: a need of 512 MiB and one byte against a limit of
  // 512 MiB prints as 513 and 512, not as two equal figures.
  std::printf("File \"%s\" is too large: correcting a %u x %u image needs %" PRIu64
              " MiB of memory, more than the %" PRIu64 " MiB a run may use.\n",
              path, width, height, mebibytes(needed_bytes), limit_bytes / (1u << 20));
}

void print_out_of_memory(const char* path) {
  std::printf("Not enough memory to correct \"%s\".\n", path);
}

void print_rescale_failed(const char* path) {
  std::printf("Could not rescale \"%s\" to 8-bit greyscale.\n", path);
}

// `reason` ends the sentence after the colon and the full stop is added here, so it should come
// without one.
void print_save_failed(const char* output_path, const char* reason) {
  std::printf("Could not write \"%s\": %s.\n", output_path, reason);
}

// strsignal may return a buffer that a later call overwrites, so its text is printed at once and
// not kept.
void print_run_stopped(const char* path, int signal_number) {
  std::printf("Could not correct \"%s\": the run stopped on signal %d (%s).\n", path,
              signal_number, strsignal(signal_number));
}
