#include "formats/png/png_zlib_check.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Output goes to a small buffer used over and over, which stays in cache;
// the input is read through one of the same kind.
constexpr size_t scratch_bytes = 256 * 1024;
constexpr size_t input_bytes = 64 * 1024;

uint64_t total_length(const std::vector<png_data_span>& pieces) {
  uint64_t total = 0;
  for (const png_data_span& piece : pieces) total += piece.length;
  return total;
}

uint32_t crc_of(uint32_t crc, const uint8_t* bytes, size_t count) {
  return static_cast<uint32_t>(crc32_z(crc, bytes, count));
}

// zlib's state, ended however the inflation ends.
struct inflation {
  z_stream stream{};
  bool started = false;
  inflation() = default;
  inflation(const inflation&) = delete;
  inflation& operator=(const inflation&) = delete;
  ~inflation() {
    if (started) inflateEnd(&stream);
  }
};

}  // namespace

bool zlib_inflates_checked_chunks(const byte_source& source,
                                  const std::vector<png_data_span>& pieces,
                                  uint64_t inflated_size, const zlib_output& output) {
  std::vector<uint8_t> scratch(scratch_bytes), input(input_bytes);
  inflation zlib;
  z_stream& stream = zlib.stream;
  // Window bits 0: the window the header names, as libpng asks for.
  if (inflateInit2(&stream, 0) != Z_OK) return false;
  zlib.started = true;
  uint64_t given = 0, used = 0, out_total = 0;
  int result = Z_OK;
  // Inflates what input there is; false once the stream ended, failed or
  // ran past its size.
  const auto inflate_given = [&] {
    while (result == Z_OK) {
      stream.next_out = scratch.data();
      stream.avail_out = static_cast<uInt>(scratch.size());
      result = inflate(&stream, Z_NO_FLUSH);
      const size_t made = scratch.size() - stream.avail_out;
      out_total += made;
      if (out_total > inflated_size) result = Z_DATA_ERROR;
      if (made > 0 && (result == Z_OK || result == Z_STREAM_END) &&
          !output.take(output.context, scratch.data(), made))
        result = Z_DATA_ERROR;
      // The input used up and nothing more to write: more input is wanted.
      if (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0) break;
    }
    return result == Z_OK;
  };
  // The input buffer is filled from as many pieces as fit: IDATs are often
  // a few KiB each.
  bool going = true;
  size_t piece = 0;
  uint32_t done = 0;  // of that piece
  static constexpr uint8_t idat[4] = {'I', 'D', 'A', 'T'};
  uint32_t crc = crc_of(0, idat, 4);
  while (going && piece < pieces.size()) {
    size_t filled = 0;
    while (filled < input.size() && piece < pieces.size()) {
      const png_data_span& span = pieces[piece];
      const size_t wanted = std::min<size_t>(input.size() - filled, span.length - done);
      if (source.read(source, span.offset + done, input.data() + filled, wanted) != wanted)
        return false;
      crc = crc_of(crc, input.data() + filled, wanted);
      filled += wanted;
      done += static_cast<uint32_t>(wanted);
      if (done == span.length) {
        if (crc != span.stored_crc) return false;
        crc = crc_of(0, idat, 4);
        ++piece, done = 0;
      }
    }
    given += filled;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(filled);
    going = inflate_given();
    used += filled - stream.avail_in;
  }
  // Every byte given, what the stream still holds is written out; a stream
  // that wants more input than there is fails here.
  if (going) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    inflate_given();
  }
  return result == Z_STREAM_END && used == given && given == total_length(pieces) &&
         out_total == inflated_size;
}
