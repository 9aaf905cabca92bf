// Every text the program prints. All of it goes to standard output.
#pragma once

#include <FreeImage.h>

#include <cstdint>

void print_usage();
// The usage line, then every argument, option and exit status.
void print_help();
void print_version();
void print_unsupported_color_mode();
void print_palettized();
void print_file_not_found(const char* path);
// The library's block for a file it cannot open, then the not-found line:
// what FreeImage_Load prints for such a file, without asking FreeImage,
// which formats that message into a fixed buffer that a long path overflows.
void print_open_failure(FREE_IMAGE_FORMAT format, const char* path);
void print_unknown_format(const char* path);
void print_not_a_regular_file(const char* path);
void print_unsafe_format(const char* path, const char* format_name);
// A damaged file (`layout` nullptr), or an undamaged one of that layout.
void print_unsafe_layout(const char* path, const char* format_name, const char* layout);
void print_invalid_radius(const char* radius_text);
void print_radius_too_large(const char* radius_text, int64_t kernel_length);
// The ratio is named as typed, with the number it reads as where that differs.
void print_invalid_rescale_ratio(const char* rescale_ratio_text, int32_t rescale_ratio);
void print_rescale_ratio_too_large(const char* rescale_ratio_text, int32_t rescale_ratio,
                                   unsigned width, unsigned height);
void print_image_too_large(const char* path, unsigned width, unsigned height,
                           uint64_t needed_bytes, uint64_t limit_bytes);
void print_out_of_memory(const char* path);
void print_out_of_memory_writing(const char* output_path);
// `bits_per_pixel`: the input's, 8 or 16.
void print_rescale_failed(const char* path, unsigned bits_per_pixel);
void print_run_stopped(const char* path, int signal_number);
void print_forbidden_call(const char* path, const char* call_name);
void print_too_many_threads(const char* path);
void print_time_limit_reached(const char* path, const char* seconds_text);
void print_unexpected_status(const char* path, int status);
void print_result_too_large(const char* path, const char* format_name);
void print_run_not_started(const char* path, const char* reason);
void print_sandbox_failed(const char* path, const char* reason);
void print_missing_option_value(const char* option);
void print_repeated_option(const char* option);
void print_invalid_thread_count(const char* text);
void print_invalid_time_limit(const char* text);
void print_invalid_level(const char* text);
void print_level_too_large(uint32_t level);
void print_unknown_output_format(const char* output_path);
void print_output_format_not_greyscale(const char* output_path, const char* format_name);
void print_output_format_not_grey16(const char* output_path, const char* format_name);
void print_output_format_holds_no_pages(const char* output_path, const char* format_name);
// Begins, without a line end, the message about one page of a stack
// (`page` counted from 1); the page's own message follows on the line.
void print_page_prefix(const char* path, unsigned page);
void print_page_damaged(const char* path, unsigned page);
void print_unreadable_writer(const char* output_path, const char* format_name);
void print_output_is_standard_output(const char* output_path);
void print_save_failed(const char* output_path, const char* reason);

// FreeImage's output-message handler: prints each message as a framed block
// and flushes it, so that it reaches standard output when it is raised.
void print_library_message(FREE_IMAGE_FORMAT fif, const char* message);

// While one lives, print_library_message prints nothing (for a pass whose
// messages the next pass over the same input raises again); the setting
// before it comes back when it ends.
class library_messages_muted {
 public:
  library_messages_muted();
  ~library_messages_muted();
  library_messages_muted(const library_messages_muted&) = delete;
  library_messages_muted& operator=(const library_messages_muted&) = delete;

 private:
  bool previous_;
};

// Flushes standard output; false once anything printed could not be
// written (a full disk, a reader that closed its end of a pipe).
bool console_intact();
