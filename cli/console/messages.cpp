/*
 * Words what the program tells its user, one function for each case, all on standard output;
 * choosing the case and the exit status is left to the callers. Texts are mostly handed straight
 * to printf's %s and must not be null, except where a function tests for it. Library messages take
 * their own path through print_library_message, which a library_messages_muted object can silence
 * through a flag shared in this file. Output may stay buffered, so console_intact belongs after
 * the last message, to learn whether everything got out.
 */
#include "cli/console/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "threads/thread_split.h"

// print_help opens with this same text, so a change here shows in both.
void print_usage() {
  std::fputs(
      "Usage : shadefix <input_file> <radius (double)> <amount (double)> <threshold (int)> "
      "<rescale_mode (bool)> <rescale_ratio (int)>\n",
      stdout);
}

// The figures are written out by hand and must follow the code: the default ratio 3 in
// read_command_line, the level limit 65535 in largest_level, and the statuses 0, 1 and 2 in
// exit_status.h. fputs takes the text as it is, so a percent sign in it would need no doubling.
void print_help() {
  print_usage();
  std::fputs(
      "Options, anywhere before --: [-o FILE | --output FILE | --output=FILE]\n"
      "                             [--threads N | --threads=N]\n"
      "                             [--time-limit SECONDS | --time-limit=SECONDS]\n"
      "                             [--16-bit] [--level N | --level=N]\n"
      "                             [--all-pages] [--]\n"
      "\n"
      "Evens out uneven lighting in an 8-bit greyscale image: divides it by a wide\n"
      "Gaussian blur of itself and scales it by the blur's most frequent value.\n"
      "\n"
      "Arguments:\n"
      "  input_file     the image, in any format FreeImage reads; only 8-bit\n"
      "                 greyscale is corrected (16-bit greyscale too with --16-bit);\n"
      "                 any other image gets \"Unsupported color mode.\"\n"
      "  radius         width of the blur: its sigma is |radius| + 1 pixels\n"
      "  amount         required, and ignored\n"
      "  threshold      required, and ignored\n"
      "  rescale_mode   0 (the default): blur the image itself; any other value:\n"
      "                 blur a copy reduced by rescale_ratio, then enlarge it back\n"
      "  rescale_ratio  the reduction factor of reduced mode, 3 by default\n"
      "\n"
      "Options:\n"
      "  -o FILE, --output FILE, --output=FILE\n"
      "                 write the result to FILE, in the format its name gives,\n"
      "                 instead of to filtered.tif in the working directory\n"
      "  --threads N, --threads=N\n"
      "                 use N threads (default: OMP_NUM_THREADS, else every CPU);\n"
      "                 the result is the same for any N\n"
      "  --time-limit SECONDS, --time-limit=SECONDS\n"
      "                 end the run, writing nothing, once it has taken longer than\n"
      "                 SECONDS (a decimal number above 0); no limit by default\n"
      "  --16-bit       also correct 16-bit greyscale images (16-bit PNG, TIFF or\n"
      "                 PGM, say), by the same steps, into a 16-bit result; the\n"
      "                 output's format must hold 16-bit grey (TIFF, PNG, PGM,\n"
      "                 PPM, JPEG 2000)\n"
      "  --level N, --level=N\n"
      "                 scale the result by N (a whole number, at most 255 for an\n"
      "                 8-bit image and 65535 for a 16-bit one) instead of by the\n"
      "                 blur's most frequent value, so that the background comes\n"
      "                 out at about N\n"
      "  --all-pages    correct every page of a TIFF stack, each by itself, into a\n"
      "                 TIFF of as many pages (without it, only the first page);\n"
      "                 the output must be a TIFF\n"
      "  --             end of the options: every argument after it is positional\n"
      "  -h, --help     print this help (as the sole argument)\n"
      "  --version      print the version (as the sole argument)\n"
      "\n"
      "Exit status:\n"
      "  0  the result was written, or --help or --version was answered\n"
      "  1  no result was written; a message says why\n"
      "  2  a mistake on the command line: too few arguments, a bad option, or a\n"
      "     level above 255 for an 8-bit image (or page)\n"
      "\n"
      "The manual, man shadefix, describes every message.\n",
      stdout);
}

// The build defines SHADEFIX_VERSION from the project's version, so the
// program can never report a version other than the one it was built as.
void print_version() { std::printf("shadefix %s\n", SHADEFIX_VERSION); }

void print_unsupported_color_mode() { std::printf("%s\n", "Unsupported color mode."); }

// The message ends without a line end: scripts match it byte for byte.
void print_palettized() {
  std::fputs("This is a palettized 8-bit bitmap - convert it to greyscale.", stdout);
}

// The path is an argument and not part of the format, so a percent sign in a file name prints as
// itself.
void print_file_not_found(const char* path) {
  std::printf("%s%s%s\n", "File \"", path, "\" not found.");
}

// Prints two messages: one in the form of a library message, then the plain line. While library
// messages are muted, only the second appears.
void print_open_failure(FREE_IMAGE_FORMAT format, const char* path) {
  const std::string message = std::string("FreeImage_Load: failed to open file ") + path;
  print_library_message(format, message.c_str());
  print_file_not_found(path);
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

// `layout` may be null: the file is then called damaged, instead of being described by the layout
// it has.
void print_unsafe_layout(const char* path, const char* format_name, const char* layout) {
  if (layout != nullptr) {
    std::printf("File \"%s\" is not read: it is a %s file with %s, which the library's reader "
                "is unsafe on.\n",
                path, format_name, layout);
    return;
  }
  std::printf("File \"%s\" is not read: it is a damaged %s file of a kind the library's reader "
              "is unsafe on.\n",
              path, format_name);
}

// Shows the text as typed, because the number may say little: "1e999" reads as infinity.
void print_invalid_radius(const char* radius_text) {
  std::printf("Invalid radius \"%s\": it must be a finite number.\n", radius_text);
}

void print_radius_too_large(const char* radius_text, int64_t kernel_length) {
  // Lengths past 2^62 are not counted exactly (see gaussian_kernel_length).
  if (kernel_length == std::numeric_limits<int64_t>::max()) {
    // The largest int64_t stands for a length that was not counted, so a bound is printed instead
    // of that number.
    std::printf("Radius \"%s\" is too large: its kernel would need more than 2^62 taps.\n",
                radius_text);
    return;
  }
  // PRId64 supplies the right conversion for int64_t, whose underlying type differs between
  // platforms.
  std::printf("Radius \"%s\" is too large: its kernel would need %" PRId64 " taps.\n",
              radius_text, kernel_length);
}

namespace {

// The ratio as typed, and the number it reads as where that is another
// ("abc" reads as 0, "4294967299" as 3), so that the message names both.
std::string typed_ratio(const char* text, int32_t rescale_ratio) {
  // The comparison is of texts, not values: "3" is only quoted, while "3.0" and "03" also get
  // "(read as 3)".
  const std::string read = std::to_string(rescale_ratio);
  const std::string quoted = std::string("\"") + text + "\"";
  return read == text ? quoted : quoted + " (read as " + read + ")";
}

}  // namespace

// The string typed_ratio returns lives until the end of the whole printf statement, so its c_str()
// is valid there; a pointer kept beyond that would dangle.
void print_invalid_rescale_ratio(const char* rescale_ratio_text, int32_t rescale_ratio) {
  std::printf("Invalid rescale ratio %s: it must be at least 1.\n",
              typed_ratio(rescale_ratio_text, rescale_ratio).c_str());
}

void print_rescale_ratio_too_large(const char* rescale_ratio_text, int32_t rescale_ratio,
                                   unsigned width, unsigned height) {
  std::printf("Rescale ratio %s is too large for a %u x %u image.\n",
              typed_ratio(rescale_ratio_text, rescale_ratio).c_str(), width, height);
}

namespace {

// Whole mebibytes, rounded up so that a figure above the limit never prints
// as equal to it.
uint64_t mebibytes(uint64_t bytes) { return bytes / (1u << 20) + (bytes % (1u << 20) != 0); }

}  // namespace

void print_image_too_large(const char* path, unsigned width, unsigned height,
                           uint64_t needed_bytes, uint64_t limit_bytes) {
  // The need is rounded up and the limit down, so a need above the limit always prints as the
  // larger figure: 1500001 bytes against 1500000 print as 2 MiB and 1 MiB.
  std::printf("File \"%s\" is too large: correcting a %u x %u image needs %" PRIu64
              " MiB of memory, more than the %" PRIu64 " MiB a run may use.\n",
              path, width, height, mebibytes(needed_bytes), limit_bytes / (1u << 20));
}

void print_out_of_memory(const char* path) {
  std::printf("Not enough memory to correct \"%s\".\n", path);
}

void print_out_of_memory_writing(const char* output_path) {
  std::printf("Not enough memory to write \"%s\".\n", output_path);
}

void print_rescale_failed(const char* path, unsigned bits_per_pixel) {
  std::printf("Could not rescale \"%s\" to %u-bit greyscale.\n", path, bits_per_pixel);
}

void print_missing_option_value(const char* option) {
  std::printf("Option \"%s\" needs a value.\n", option);
}

void print_repeated_option(const char* option) {
  std::printf("Option \"%s\" is given more than once.\n", option);
}

// The bound comes from largest_thread_count, so the message follows a change of it. The cast gives
// %d the int it requires, whatever type the constant has.
void print_invalid_thread_count(const char* text) {
  std::printf("Invalid thread count \"%s\": it must be a whole number from 1 to %d.\n", text,
              static_cast<int>(largest_thread_count));
}

void print_invalid_time_limit(const char* text) {
  std::printf("Invalid time limit \"%s\": it must be a number of seconds above 0.\n", text);
}

void print_invalid_level(const char* text) {
  // Levels go up to the largest 16-bit sample (largest_level).
  std::printf("Invalid level \"%s\": it must be a whole number from 1 to %u.\n", text,
              static_cast<unsigned>(UINT16_MAX));
}

// Names the number read and not the text typed: a level given as "0300" prints as 300.
void print_level_too_large(uint32_t level) {
  std::printf("Level %u is too large for an 8-bit image (at most 255).\n",
              static_cast<unsigned>(level));
}

void print_unknown_output_format(const char* output_path) {
  std::printf("Cannot write \"%s\": its name gives no image format that can be written.\n",
              output_path);
}

// The 8-bit counterpart of print_output_format_not_grey16; a format may hold one depth and not the
// other, so each has its own wording.
void print_output_format_not_greyscale(const char* output_path, const char* format_name) {
  std::printf("Cannot write \"%s\": %s format cannot hold an 8-bit greyscale image.\n",
              output_path, format_name);
}

void print_output_format_not_grey16(const char* output_path, const char* format_name) {
  std::printf("Cannot write \"%s\": %s format cannot hold a 16-bit greyscale image.\n",
              output_path, format_name);
}

void print_output_format_holds_no_pages(const char* output_path, const char* format_name) {
  std::printf("Cannot write \"%s\": %s format cannot hold the pages of --all-pages (TIFF can).\n",
              output_path, format_name);
}

// Leaves the line open, so that the message printed next completes it. The page number is printed
// as given, so callers count from 1 themselves.
void print_page_prefix(const char* path, unsigned page) {
  std::printf("Page %u of \"%s\": ", page, path);
}

// Completes the line the prefix began; the sentence starts in lower case because it follows a
// colon.
void print_page_damaged(const char* path, unsigned page) {
  print_page_prefix(path, page);
  std::printf("%s\n", "it is damaged and cannot be read.");
}

void print_unreadable_writer(const char* output_path, const char* format_name) {
  std::printf("Cannot write \"%s\": the library's %s writer does not make readable files.\n",
              output_path, format_name);
}

void print_output_is_standard_output(const char* output_path) {
  std::printf("Cannot write \"%s\": it is the standard output, where messages go.\n",
              output_path);
}

// The full stop is added here, so `reason` should come without one.
void print_save_failed(const char* output_path, const char* reason) {
  std::printf("Could not write \"%s\": %s.\n", output_path, reason);
}

// strsignal may return a buffer that a later call overwrites, so its text is printed at once and
// not kept. On Linux, SIGSEGV reads as "signal 11 (Segmentation fault)".
void print_run_stopped(const char* path, int signal_number) {
  std::printf("Could not correct \"%s\": the run stopped on signal %d (%s).\n", path,
              signal_number, strsignal(signal_number));
}

void print_forbidden_call(const char* path, const char* call_name) {
  std::printf("Could not correct \"%s\": the run made a forbidden system call (%s).\n", path,
              call_name);
}

void print_too_many_threads(const char* path) {
  std::printf("Could not correct \"%s\": the run started more threads than it may.\n", path);
}

// Takes the limit as text, so that a limit typed as ".5" can be shown that way and not in printf's
// rounding of a double.
void print_time_limit_reached(const char* path, const char* seconds_text) {
  std::printf("Could not correct \"%s\": the run took longer than its time limit of %s s.\n", path,
              seconds_text);
}

void print_unexpected_status(const char* path, int status) {
  std::printf("Could not correct \"%s\": the run ended with an unexpected status %d.\n", path,
              status);
}

void print_result_too_large(const char* path, const char* format_name) {
  std::printf("Could not correct \"%s\": the run's result is larger than any %s file it could "
              "be; it was discarded.\n",
              path, format_name);
}

// As in print_save_failed, the reason is set before a full stop that this message supplies.
void print_run_not_started(const char* path, const char* reason) {
  std::printf("Could not correct \"%s\": the run could not be started: %s.\n", path, reason);
}

void print_sandbox_failed(const char* path, const char* reason) {
  std::printf("Could not correct \"%s\": the run could not be sandboxed: %s.\n", path, reason);
}

namespace {

// A plain bool without synchronisation: it must not be changed in one thread while another prints
// library messages or changes it.
bool muted = false;

}  // namespace

// Remembers the earlier state instead of assuming messages were on, so that these objects can be
// nested: when an inner one ends inside an outer one, messages stay muted.
library_messages_muted::library_messages_muted() : previous_(muted) { muted = true; }

// Restores on every way out of the scope, early returns and exceptions included. Nested objects
// must end in the reverse order of their creation, as scopes ensure, or a stale state would be put
// back.
library_messages_muted::~library_messages_muted() { muted = previous_; }

// Has the signature FreeImage expects of a message handler, and is also called directly by
// print_open_failure.
void print_library_message(FREE_IMAGE_FORMAT fif, const char* message) {
  if (muted) return;
  // FreeImage gives no name for a format it does not know, FIF_UNKNOWN for one; fputs must not be
  // given null, so "(null)" is printed instead, as for a null message below.
  const char* name = FreeImage_GetFormatFromFIF(fif);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs(" ***\n", stdout);
  // Flushed at once, so that the message is not lost in the buffer if the process is killed or
  // crashes later in the decoding.
  std::fflush(stdout);
}

// The flush comes first, since a full disk or closed pipe may show only when buffered bytes are
// written. The error flag is then read as well, because it keeps a failure of an earlier write
// even when this last flush succeeds.
bool console_intact() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }
