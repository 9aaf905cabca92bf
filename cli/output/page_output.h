// A multi-page TIFF written page by page onto the result's descriptor (the
// same descriptor write_result takes: open for reading and writing, written
// from offset 0). Each page is a TIFF directory of its own, in order, and
// reads back with FreeImage's multi-page reader as what write_result gives
// for that bitmap alone (pixels, palette, resolution, type and depth), so
// pages may mix 8-bit greyscale and FIT_UINT16 and differ in size.
//
// Each page's writer (ours for 8-bit, FreeImage's for 16-bit, as
// write_result chooses) writes straight onto the descriptor: it places its
// strips and directories at the file's end, so every offset it writes is
// already the file's own; only its header is kept from the file, and the
// offset of its first directory is linked into the page before it. Each
// page's directory is then read back and its strips checked to lie, with
// bytes, within the page: FreeImage's writer reports success where libtiff
// refused strips, as it does past the 4 GiB a TIFF's offsets reach. Beyond
// the writers' own buffers only a directory's offsets are held in memory
// (8 bytes a strip of about 8 KiB), whatever the page.
// The descriptor must be seekable, as write_result's must: the result file,
// or the memory file made for a pipe or a device.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "cli/output/save_result.h"
#include "correction/correction.h"

struct page_output {
  int descriptor;
  uint64_t end;             // the file's size so far: where the next page goes
  uint64_t last_link;       // where the last directory's next-directory offset lies
  bool big_endian;          // the file's byte order, the first page's
  unsigned pages;           // pages written
};

page_output begin_pages(int descriptor);

// Appends `page`. After a failure the file is no TIFF to keep.
save_outcome write_page(page_output& output, FIBITMAP* page,
                        const correction_arithmetic& arithmetic);

// Ends the file; a stack of one page is then byte for byte write_result's
// file for that page. Fails, with error 0, where no page was written.
save_outcome finish_pages(page_output& output);
