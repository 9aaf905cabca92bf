// The input as the run reads it: one open of the file, each byte read from
// it once and kept, so that the checks, the mends and the decoder see the
// same bytes; or bytes in memory, or a mended view of either.
//
// Promises: every read of a source opened here gives the bytes the first
// read of them gave (block_cache.h); any number of threads may read one
// source at once, and sources never wait for each other.
// Caps: the bytes kept, which the opener hands in (run_kept_cap gives the
// run's); the extents read, in block_cache.h.
// Callers: the run opens the input and closes it; the admission, the
// mends, the loaders and the readers over a source (freeimage_io.h,
// source_file.h, input_byte_source.h) read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/input/byte_spans.h"

// What has been read of an input's descriptor (block_cache.h).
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

// The most bytes of its file a run whose memory is `run_memory` bytes
// keeps: an 8-bit image the run can correct is at most a quarter of its
// memory, so no decoder of one needs more of its file; the margin is for
// headers, metadata and the strip and tile tables.
constexpr uint64_t kept_margin_bytes = uint64_t{16} << 20;
constexpr uint64_t run_kept_cap(uint64_t run_memory) { return run_memory / 4 + kept_margin_bytes; }

// Opens `path` for reading without blocking on a named pipe, then makes the
// descriptor blocking again. A failed open gives descriptor -1 and its errno.
// A regular file's size is taken once, here: the input is the file as long
// as it was when opened, read once (see input_source::kept), and no more
// than `kept_cap` of its bytes are ever kept.
input_source open_input(const char* path, uint64_t kept_cap);
input_source memory_input(const uint8_t* bytes, size_t size);
// Closes the descriptor and releases what was kept of it.
void close_input(input_source& source);

// Bytes in the input (for a descriptor kept by open_input, as fstat gave
// them when it was opened; otherwise as fstat gives them now).
uint64_t source_size(const input_source& source);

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

// For a stack read page by page: what is kept now (the directories, read
// when the stack is opened, which each page's decoding reads again) stays
// kept until the source is closed; after each page, release_blocks_read
// lets go of every other block that lies wholly inside what the pages'
// decoding has read, so that one page's bytes are kept at a time. A later
// read of a block let go gives no bytes (never a second read of the file),
// and source_reached_released then says so: what read it was given less
// than the file holds.
void keep_kept_blocks_until_closed(const input_source& source);
void release_blocks_read(const input_source& source, const byte_spans& read);
bool source_reached_released(const input_source& source);

// Bytes read from the input's descriptor and kept: what the kept blocks
// cost in memory.
uint64_t source_bytes_kept(const input_source& source);

// Whoever holds a source may be handed a mended one.
#include "cli/input/patched_view.h"
