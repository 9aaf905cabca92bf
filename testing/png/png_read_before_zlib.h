// Our grey PNG read (formats/png/png_grey_reader.h) without waiting for zlib's
// verdict, so that the work after decoding can overlap it: libdeflate
// inflates a copy of the image data, which zlib checks on a thread of its
// own. libdeflate accepts some deflate streams that zlib, and so libpng and
// FreeImage, refuse (distance codes 30 and 31, length codes 286 and 287,
// more code lengths than the format allows, incomplete Huffman codes): the
// bitmap stands only once zlib has taken the stream too.
#pragma once

#include <FreeImage.h>

#include <future>

#include "formats/png/png_grey_reader.h"
#include "formats/shared/byte_source.h"

// `bitmap` is nullptr when the file was declined, and then `zlib_agrees` is
// not valid. Otherwise the caller owns the bitmap but may use nothing made
// from it until `zlib_agrees.get()` says true; when it says false the bitmap
// is wrong and the file goes to FreeImage.
struct png_grey_pending {
  FIBITMAP* bitmap = nullptr;
  std::future<bool> zlib_agrees;
};
png_grey_pending png_grey_read_before_zlib(const byte_source& source,
                                           const png_rows_consumer& consumer);
