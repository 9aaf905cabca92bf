// The input as the run reads it: one open of the file, each byte read from
// it once and kept, so that the checks, the mends and the decoder see the
// same bytes; or bytes in memory, or a mended view of either.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // For open_input's descriptor: every byte of the file read so far, each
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

// The one seek rule of every reader over a source (freeimage_io.h,
// source_file.h), as on a file: to any position from 0 on, past the end too
// (reads there find nothing), never before the start. `whence` is SEEK_SET,
// SEEK_CUR or SEEK_END, from `position` or `size`; false, with `position`
// left as it was, for a position out of range or another `whence`.
bool seek_source_position(uint64_t& position, uint64_t size, int64_t offset, int whence);

// Copies up to `count` bytes from `offset` on; returns how many there were.
size_t read_source(const input_source& source, uint64_t offset, void* buffer, size_t count);

// As read_source, for a reader's buffer of `room` bytes when `count` are
// wanted now: more than `count` are read only where the source reads ahead
// (a file read in order) or has them kept already, so that a buffer filled
// at each of many places far apart keeps little more than was wanted.
size_t read_source_ahead(const input_source& source, uint64_t offset, void* buffer, size_t count,
                         size_t room);

// As read_source, but what is not kept yet is read straight into `buffer`
// and not kept: for a copy of the input that stands for it from then on (a
// mend's), so that its bytes are not held twice. Bytes already kept are
// copied from what is kept, and the copy ends where the source does; a
// read that comes back short ends the source there, as for kept bytes.
size_t copy_source(const input_source& source, uint64_t offset, void* buffer, size_t count);

// Frees what is kept once the decoder has read all it reads, so that the
// correction, which needs the most memory, runs without it; the source reads
// nothing more after that (a read gives no bytes).
void release_kept_blocks(const input_source& source);

// Bytes read from the input's descriptor and kept: what the kept blocks
// cost in memory.
uint64_t source_bytes_kept(const input_source& source);
