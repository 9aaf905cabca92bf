// A check of Dr. Halo CUT files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the run-length rows of the CUT file read from `file` (from its
// start) stay within the image's height. FreeImage's reader moves to the
// next row at every end-of-row code without counting them, so a file with
// more rows than its header's height makes it write before the start of
// the bitmap. A file that ends early, or whose runs overflow a row (which
// the reader refuses itself), is passed.
bool cut_rows_within_height(std::FILE* file);
