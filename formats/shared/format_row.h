// What a row of the format table holds: everything the program knows about
// one file format, how an input of it is admitted and read, and whether
// and how a result is written in it. Each format's folder fills its own
// row (formats/tiff/checks/tiff_row.h, say); the one table of them all, in
// FreeImage's order, is cli/format_registry/format_table.h.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "formats/shared/byte_source.h"
#include "formats/shared/claimed_size.h"

// The mended view of an input that a mend by patches fills in
// (cli/input/input_source.h).
struct patched_source;

// A layout check of our own and, for a layout that is not damaged, the
// phrase that names it in the refusal.
struct layout_check {
  bool (*passes)(std::FILE* file);
  const char* layout;  // nullptr: a file of this layout is damaged
};
// Each check reads the file from its start through a stdio stream over the
// input (cli/input/source_file.h), refuses a layout on which its format's
// reader is unsafe, found by fuzzing against an instrumented FreeImage and
// narrowed on real writers' files (each check's header says what its reader
// does wrong), and passes what the reader handles or reports itself.

// A well-formed layout that the format's reader mishandles, and how it is
// mended: in a copy of the whole input in memory, or by patches laid over
// the input (see patched_source). Whichever is not used is nullptr. (A
// format FreeImage cannot read header-only may have its claimed size read
// by us instead: format_row::claim.)
struct layout_mend {
  bool (*needed)(std::FILE* file) = nullptr;
  bool (*mend_copy)(std::vector<uint8_t>& bytes) = nullptr;
  bool (*mend_patches)(patched_source& patched) = nullptr;
};

struct format_row {
  FREE_IMAGE_FORMAT format;

  // Reading.
  bool readable = false;
  // Loaded as floating point or 1 bit a pixel, whatever the file holds:
  // refused with the colour-mode message without decoding.
  bool never_greyscale = false;
  // Its decoder reads outside its buffers on some damaged files: refused.
  bool unsafe = false;
  layout_mend mend = {};
  // In order; each reads the file from its start.
  std::span<const layout_check> checks = {};
  // Whether FreeImage loads the header alone (FIF_LOAD_NOPIXELS).
  bool header_only_load = false;
  // Of a format that may hold other layouts, whose header-only load makes
  // the bitmap the full load would fill: whether one of other than 8 bits a
  // pixel is refused with the colour-mode message without decoding. (A
  // header FreeImage cannot read is left for the full load to report.)
  bool colour_from_header = false;
  // Where it does not, the size the file claims, read by us; nullptr for
  // none, and then the loader's address space is capped instead.
  bool (*claim)(std::FILE* file, claimed_size& size) = nullptr;
  // Its name in messages about an input; nullptr: FreeImage's.
  const char* display_name = nullptr;
  // A reader of our own, tried before FreeImage's on an admitted input: the
  // very bitmap FreeImage's would give, faster, or nullptr (having printed
  // nothing) to leave the file to FreeImage. nullptr for none.
  FIBITMAP* (*own_reader)(const byte_source& source) = nullptr;
  // The same reader taking 16-bit greyscale files too (FreeImage's
  // FIT_UINT16 bitmap), tried in its place only where the run corrects
  // them (--16-bit): elsewhere such a file is no business of ours. nullptr
  // where ours leaves them all to FreeImage.
  FIBITMAP* (*own_reader16)(const byte_source& source) = nullptr;
  // Whether that reader splits its work across the run's threads, whose
  // pool keeps them for the stages after the load (see cli/run_plan.h).
  bool own_reader_splits = false;
  // Whether FreeImage's decoder runs an OpenMP team (LibRaw's), whose
  // threads stay in the process, asleep, after the load.
  bool decoder_runs_openmp = false;

  // Writing.
  bool writable = false;
  // Whether its writer takes an 8-bit greyscale bitmap.
  bool holds_grey8 = false;
  // Whether its writer takes a 16-bit greyscale bitmap (FIT_UINT16) and
  // makes a file that reads back as one. Others may take it and write
  // something else: BMP's and Targa's write its samples as 16-bit colour.
  bool holds_grey16 = false;
  // Its writer takes one, but a file of its name cannot hold grey: PBM's
  // writes a PGM under the 1-bit name. Refused as if it took none.
  bool name_holds_no_grey8 = false;
  // Its writer makes files no one reads, or fails on every 8-bit image.
  bool writer_broken = false;
  // Square results of these sides only (0: any size), in the words of the
  // writer's own refusal.
  unsigned smallest_side = 0, largest_side = 0;
  const char* size_refusal = nullptr;
  // Bytes a pixel of a result can take at worst, where the coder is known.
  uint64_t worst_bytes_per_pixel = 0;
};

// Other coders (JPEG, JPEG 2000, WebP, ...) are held to what a block coder
// can do at worst on a one-pixel-wide image: JPEG's Huffman codes of a
// block of noise, byte-stuffed, paid for 8 pixels, take about 54 bytes each.
inline constexpr uint64_t any_coder = 64;
