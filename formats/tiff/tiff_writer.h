// A TIFF writer for 8- and 16-bit greyscale bitmaps whose files are byte for byte
// what FreeImage_SaveToHandle(FIF_TIFF, bitmap, io, handle, TIFF_DEFAULT)
// writes, with the LZW strips coded on several threads.
//
// FreeImage codes every strip with the system libtiff's LZW codec and
// horizontal differencing, and each strip is coded on its own. Here each
// thread codes strips through an in-memory TIFF of its own, set up with the
// same fields, and the coded strips go to the output in order through
// TIFFWriteRawStrip; the output TIFF receives the same fields in the same
// order, so its header, strips and directory are the library's.
#pragma once

#include <FreeImage.h>

// True for the bitmaps this writer reproduces exactly: 8-bit FIT_BITMAP with
// a black-to-white palette or FIT_UINT16, with pixels, no transparency, no
// ICC profile, no thumbnail and no metadata. FreeImage_SaveToHandle serves every other one.
bool tiff_writer_covers(FIBITMAP* bitmap);

// How a save ended. Memory that ran out (for the coding, the pipeline or
// the buffer before the handle) is told apart from a write that failed,
// which only the handle knows why.
enum class tiff_save { written, failed, out_of_memory };

// Writes `bitmap` to `handle` through `io` on `threads` threads. Fails
// without writing anything when tiff_writer_covers(bitmap) is false, and
// when a write or the coding fails part way.
tiff_save save_tiff_fast(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle, int threads);

// The same on thread_count() threads (threads/thread_split.h).
tiff_save save_tiff_fast(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle);
