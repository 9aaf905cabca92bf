#include "formats/png_zlib_check.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// Output goes to a small buffer used over and over: only zlib's verdict is
// wanted, and a buffer that stays in cache keeps the check cheap.
constexpr size_t scratch_bytes = 256 * 1024;

}  // namespace

bool zlib_takes_stream(const std::vector<uint8_t>& compressed, uint64_t inflated_size) {
  z_stream stream{};
  // Window bits 0: the window the header names, as libpng asks for.
  if (inflateInit2(&stream, 0) != Z_OK) return false;
  std::vector<uint8_t> scratch(scratch_bytes);
  const uint8_t* next_in = compressed.data();
  uint64_t in_left = compressed.size(), out_total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    const uInt in_piece = static_cast<uInt>(std::min<uint64_t>(in_left, std::numeric_limits<uInt>::max()));
    stream.next_in = const_cast<Bytef*>(next_in);
    stream.avail_in = in_piece;
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    result = inflate(&stream, Z_NO_FLUSH);
    const uInt consumed = in_piece - stream.avail_in;
    next_in += consumed;
    in_left -= consumed;
    out_total += scratch.size() - stream.avail_out;
    if (out_total > inflated_size) break;
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END && in_left == 0 && out_total == inflated_size;
}
