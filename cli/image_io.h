// The command-line front end: loading the input, the library's messages,
// saving the result and the whole run.
#pragma once

#include <FreeImage.h>

#include <string>

// Identifies the format of `path` by content, then by name, and loads it.
// Refuses a directory, a named pipe or a device before opening it, and
// formats that are unsafe or can never be greyscale before decoding them.
// Refuses, from the header alone where the format allows, an image whose
// correction would need more than run_memory_limit().
// Returns the new bitmap, or nullptr after printing why there is none.
FIBITMAP* load_image(const char* path, int flags);

// Formats whose FreeImage decoder reads outside its buffers on some damaged
// files (found by fuzzing); load_image refuses them before decoding.
bool is_unsafe_format(FREE_IMAGE_FORMAT format);

// The six Netpbm formats FreeImage tells apart (one reader loads them all).
bool is_pnm_format(FREE_IMAGE_FORMAT format);

// Formats FreeImage never loads as 8-bit greyscale; load_image answers them
// with the colour-mode message without decoding them.
bool is_never_greyscale_format(FREE_IMAGE_FORMAT format);

// FreeImage's output-message handler: prints each message as a framed block.
void print_library_message(FREE_IMAGE_FORMAT fif, const char* message);

// Keeps libtiff's own warnings and errors off standard error.
void silence_tiff_diagnostics();

// Writes `bitmap` to `output_path` through a temporary file in the same
// directory, renamed over `output_path` only after a successful save.
// Prints a message and returns false on failure, leaving no temporary file.
bool save_result(FIBITMAP* bitmap, const char* output_path);

// Start of the temporary file names that process `process_id` saves
// `output_path` through, so that a run which died can be cleaned up after.
std::string temporary_prefix(const char* output_path, long process_id);

// The whole run; returns the process exit status.
int run_shadefix(int argc, char** argv);

// run_shadefix in a child process: should the run die on a signal (a decoder
// crashing on a damaged file, say), this reports it in one line, removes the
// run's temporary file and returns exit_failed.
int run_contained(int argc, char** argv);

// The same run with the straightforward one-thread blur and correction: the
// same output bytes, for measuring what the fast paths gain.
int run_shadefix_reference(int argc, char** argv);

// Every run writes its result under this name, in the working directory.
inline constexpr const char* output_path = "filtered.tif";

// Process exit statuses.
constexpr int exit_written = 0;
constexpr int exit_informed = 0;  // --help or --version answered
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
