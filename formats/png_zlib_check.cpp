#include "formats/png_zlib_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace {

// Output goes to a small buffer used over and over: only zlib's verdict is
// wanted, and a buffer that stays in cache keeps the check cheap. The input
// is read through one of the same kind.
constexpr size_t scratch_bytes = 256 * 1024;
constexpr size_t input_bytes = 64 * 1024;

uint64_t total_length(const std::vector<png_data_span>& pieces) {
  uint64_t total = 0;
  for (const png_data_span& piece : pieces) total += piece.length;
  return total;
}

bool run_zlib(const byte_source& source, const std::vector<png_data_span>& pieces,
              uint64_t inflated_size, const std::atomic<bool>& stop, const zlib_output* output) {
  z_stream stream{};
  // Window bits 0: the window the header names, as libpng asks for.
  if (inflateInit2(&stream, 0) != Z_OK) return false;
  std::vector<uint8_t> scratch(scratch_bytes), input(input_bytes);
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
      if (output != nullptr && made > 0 && (result == Z_OK || result == Z_STREAM_END) &&
          !output->take(output->context, scratch.data(), made))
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
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, idat, 4));
  while (going && piece < pieces.size()) {
    size_t filled = 0;
    while (filled < input.size() && piece < pieces.size()) {
      const png_data_span& span = pieces[piece];
      const size_t wanted = std::min<size_t>(input.size() - filled, span.length - done);
      if (stop.load(std::memory_order_relaxed) ||
          source.read(source, span.offset + done, input.data() + filled, wanted) != wanted) {
        inflateEnd(&stream);
        return false;
      }
      if (output != nullptr) crc = static_cast<uint32_t>(libdeflate_crc32(crc, input.data() + filled, wanted));
      filled += wanted;
      done += static_cast<uint32_t>(wanted);
      if (done == span.length) {
        if (output != nullptr && crc != span.stored_crc) {
          inflateEnd(&stream);
          return false;
        }
        crc = static_cast<uint32_t>(libdeflate_crc32(0, idat, 4));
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
  inflateEnd(&stream);
  return result == Z_STREAM_END && used == given && given == total_length(pieces) &&
         out_total == inflated_size;
}

}  // namespace

bool zlib_takes_stream(const byte_source& source, const std::vector<png_data_span>& pieces,
                       uint64_t inflated_size, const std::atomic<bool>& stop) {
  return run_zlib(source, pieces, inflated_size, stop, nullptr);
}

bool zlib_inflates_checked_chunks(const byte_source& source,
                                  const std::vector<png_data_span>& pieces,
                                  uint64_t inflated_size, const zlib_output& output) {
  const std::atomic<bool> never{false};
  return run_zlib(source, pieces, inflated_size, never, &output);
}
