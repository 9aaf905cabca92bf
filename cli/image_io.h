// The input's admission and loading: what may be decoded, judged from an
// opened source, and the decoding itself through FreeImage's handle calls.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What has been read of an input's descriptor (see open_input).
struct source_cache;
struct patched_source;

// An input as the run holds it: a descriptor from its one open of the file,
// or bytes in memory.
struct input_source {
  const char* path;  // as the user gave it: it names the format when the content does not
  int descriptor;    // -1 when the file could not be opened, and for bytes in memory
  int open_error;    // errno of that failed open, 0 otherwise
  const uint8_t* bytes;
  size_t size;  // of the bytes in memory
  // For open_input's descriptor: every block of the file read so far, each
  // read from the descriptor once and kept, so that the checks, the mends
  // and the decoders all see the same bytes, even of a file rewritten while
  // the run reads it (a file found cut short, or read past the cap on what
  // is kept, ends there for every later read). nullptr: each read goes to
  // the descriptor (a source made by hand; open_input never gives a regular
  // file without it).
  source_cache* kept = nullptr;
  // A mended view (see patched_source): reads are of it, not of the above.
  const patched_source* patched = nullptr;
};

// Bytes that replace, or follow, those of a source from `at` on.
struct source_patch {
  uint64_t at;
  std::vector<uint8_t> bytes;
};

// A source as mended: its own bytes with patches laid over them in order,
// a later one over an earlier, and those from `base_size` on appended to
// it (they must cover all the bytes from there on). A mend of a few
// directories thus costs those, not a copy of the file.
struct patched_source {
  input_source base;
  uint64_t base_size;
  std::vector<source_patch> patches;
};

// `patched` read as a source, under the base's name.
input_source patched_input(const patched_source& patched);

// Opens `path` for reading without blocking on a named pipe, then makes the
// descriptor blocking again. A failed open gives descriptor -1 and its errno.
// A regular file's size is taken once, here: the input is the file as long
// as it was when opened, read once (see input_source::kept).
input_source open_input(const char* path);
input_source memory_input(const uint8_t* bytes, size_t size);
// Closes the descriptor and releases what was kept of it.
void close_input(input_source& source);

// Bytes in the input (for a descriptor kept by open_input, as fstat gave
// them when it was opened; otherwise as fstat gives them now).
uint64_t source_size(const input_source& source);

// Copies up to `count` bytes from `offset` on; returns how many there were.
size_t read_source(const input_source& source, uint64_t offset, void* buffer, size_t count);

// As read_source, but what is not kept yet is read straight into `buffer`
// and not kept: for a copy of the input that stands for it from then on (a
// mend's), so that its bytes are not held twice. Bytes already kept are
// copied from what is kept, and the copy ends where the source does.
size_t copy_source(const input_source& source, uint64_t offset, void* buffer, size_t count);

// Frees what is kept once the decoder has read all it reads, so that the
// correction, which needs the most memory, runs without it; the source reads
// nothing more after that (a read gives no bytes).
void release_kept_blocks(const input_source& source);

// Bytes read from the input's descriptor and kept: what the kept blocks
// cost in memory.
uint64_t source_bytes_kept(const input_source& source);

// Why an input is not decoded; each has its message.
enum class refusal {
  none,
  not_a_regular_file,  // a directory, a named pipe or a device
  unknown_format,      // no readable format by content or by name
  cannot_be_opened,
  unsupported_color_mode,  // a format or TIFF layout that can never be 8-bit grey
  unsafe_format,           // a decoder known to be unsafe on damaged files
  unsafe_layout,           // a layout on which its format's decoder is unsafe
  too_large,               // its correction would need more than run_memory_limit()
};

struct admission {
  refusal refused;
  FREE_IMAGE_FORMAT format;
  // What the header claims, where it could be read before decoding.
  bool size_claimed;
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;
  uint64_t needed_bytes;  // for a too_large refusal, with the limit it exceeds
  uint64_t limit_bytes;
  // For an unsafe_layout refusal of a file that is not damaged, what its
  // layout is ("an empty XMP packet"); nullptr for a damaged one.
  const char* layout = nullptr;
  // A well-formed layout its reader mishandles, mended: the whole input in
  // memory with only that changed (see pnm_numbers.h), which
  // every later step and the decoder read instead of the input.
  std::shared_ptr<const std::vector<uint8_t>> mended;
  // The same for a mend that patches the input instead (see tiff_mend.h).
  std::shared_ptr<const patched_source> patched;
};

// The input as the steps after a mend see it: the mended copy, under the
// input's name, or the input itself.
input_source admitted_view(const input_source& source, const admission& judged);

// The ordered policy: regular file, format by content then by name, readable,
// opened, never-greyscale formats and TIFF layouts, unsafe formats, mends of
// well-formed layouts, layouts the decoders are unsafe on, claimed size,
// memory. Stops at the first step
// that refuses.
admission admit_image(const input_source& source);

// Prints the message of a refusal.
void print_refusal(const input_source& source, const admission& refused);

// Decodes an admitted input; nullptr when the decoder fails.
FIBITMAP* load_admitted(const input_source& source, const admission& admitted);

// Admits and loads, printing why when there is no bitmap: the refusal, or
// the not-found line of a failed decoding.
FIBITMAP* load_image(const input_source& source);

// Formats whose FreeImage decoder reads outside its buffers on some damaged
// files (found by fuzzing); they are refused before decoding.
bool is_unsafe_format(FREE_IMAGE_FORMAT format);

// The six Netpbm formats FreeImage tells apart (one reader loads them all).
bool is_pnm_format(FREE_IMAGE_FORMAT format);

// Formats FreeImage never loads as 8-bit greyscale; they are answered with
// the colour-mode message without decoding them.
bool is_never_greyscale_format(FREE_IMAGE_FORMAT format);

// Keeps libtiff's own warnings and errors off standard error.
void silence_tiff_diagnostics();
