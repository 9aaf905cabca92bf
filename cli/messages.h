// Every text the program prints. All of it goes to standard output.
#pragma once

#include <cstdint>

void print_usage();
void print_version();
void print_unsupported_color_mode();
void print_palettized();
void print_file_not_found(const char* path);
void print_unknown_format(const char* path);
void print_not_a_regular_file(const char* path);
void print_unsafe_format(const char* path, const char* format_name);
void print_unsafe_layout(const char* path, const char* format_name);
// The radius is passed as text, so input that is no number at all can still be quoted back.
void print_invalid_radius(const char* radius_text);
void print_radius_too_large(const char* radius_text, int64_t kernel_length);
void print_invalid_rescale_ratio(int32_t rescale_ratio);
void print_rescale_ratio_too_large(int32_t rescale_ratio, unsigned width, unsigned height);
// The byte counts are 64-bit because two unsigned sides can multiply past 32 bits: 70000 by 70000
// at one byte a pixel already needs 4,900,000,000 bytes.
void print_image_too_large(const char* path, unsigned width, unsigned height,
                           uint64_t needed_bytes, uint64_t limit_bytes);
void print_out_of_memory(const char* path);
void print_rescale_failed(const char* path);
void print_run_stopped(const char* path, int signal_number);
// The reason comes as text, so an errno has to be turned into words before the call.
void print_save_failed(const char* output_path, const char* reason);
