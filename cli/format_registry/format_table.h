// Everything the program knows about a file format, one row a format:
// how an input of it is admitted and read, and whether and how a result is
// written in it. FreeImage tests an input's content against its formats in
// the order of their numbers (FREE_IMAGE_FORMAT), which is the table's order
// too; the answers that are FreeImage's own (readable, header-only load,
// writable, 8-bit and 16-bit grey) are as Debian 12's library gives them,
// which a test holds the table to.
#pragma once

#include <FreeImage.h>

#include <span>

#include "formats/shared/format_row.h"

// The row of `format`; for FIF_UNKNOWN (or any number FreeImage does not
// have) a row that is neither readable nor writable.
const format_row& format_row_of(FREE_IMAGE_FORMAT format);

// Every row, in the order of FreeImage's format numbers.
std::span<const format_row> format_rows();
