#include "testing/png/png_read_before_zlib.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "formats/png/png_chunks.h"
#include "formats/png/png_grey_parts.h"
#include "formats/png/png_unfilter.h"
#include "formats/png/png_zlib_check.h"
#include "threads/thread_split.h"

namespace {

struct decompressor_deleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The filtered rows, each a filter byte and `width` bytes; nothing unless
// the zlib stream is whole, checked and exactly that long.
bool inflate_rows(const uint8_t* compressed, size_t compressed_size, uint64_t inflated_size,
                  std::unique_ptr<uint8_t[]>& rows) {
  std::unique_ptr<libdeflate_decompressor, decompressor_deleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  rows.reset(new (std::nothrow) uint8_t[static_cast<size_t>(inflated_size)]);
  if (!rows) return false;
  size_t used = 0, produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor.get(), compressed, compressed_size, rows.get(),
      static_cast<size_t>(inflated_size), &used, &produced);
  return result == LIBDEFLATE_SUCCESS && used == compressed_size && produced == inflated_size;
}

bool filters_are_known(const uint8_t* rows, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} + 1;
  for (size_t y = 0; y < height; ++y)
    if (rows[y * stride] > largest_png_filter) return false;
  return true;
}

// `zero_row` holds `width` zeros: the row above the first.
void unfilter_into(const uint8_t* rows, const uint8_t* zero_row, FIBITMAP* bitmap, uint32_t width,
                   uint32_t height, const png_rows_consumer* consumer) {
  const size_t stride = size_t{width} + 1;
  const uint8_t* above = zero_row;
  uint32_t band_start = 0;
  // Scanline 0 is the bottom of the picture.
  const auto scanline_of_row = [&](uint32_t y) {
    return FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
  };
  for (uint32_t y = 0; y < height;) {
    const uint8_t* row = rows + y * stride;
    uint8_t* out = scanline_of_row(y);
    // A pair never straddles two bands.
    const bool pair = y + 1 < height && (y + 1) % png_rows_per_band != 0 &&
                      (png_filter_is_a_chain(row[0]) || png_filter_is_a_chain(row[stride]));
    if (pair) {
      uint8_t* next_out = scanline_of_row(y + 1);
      unfilter_png_row_pair(row[0], row + 1, row[stride], row + stride + 1, above, out, next_out, width);
      above = next_out;
      y += 2;
    } else {
      unfilter_png_row(row[0], row + 1, above, out, width);
      above = out;
      y += 1;
    }
    if (consumer != nullptr && (y - band_start == png_rows_per_band || y == height)) {
      consumer->rows_ready(consumer->context, bitmap, band_start, y - band_start);
      band_start = y;
    }
  }
}

// Whether zlib takes the stream made of the `pieces` of `source` (each with
// its IDAT CRC), inflating it to exactly `inflated_size` bytes; false as
// soon as `stop` is set.
bool zlib_takes_stream(const byte_source& source, const std::vector<png_data_span>& pieces,
                       uint64_t inflated_size, const std::atomic<bool>& stop) {
  const zlib_output output{const_cast<std::atomic<bool>*>(&stop),
                           [](void* context, const uint8_t*, size_t) {
                             return !static_cast<std::atomic<bool>*>(context)->load(
                                 std::memory_order_relaxed);
                           }};
  try {
    return zlib_inflates_checked_chunks(source, pieces, inflated_size, output);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// zlib's check of the stream on a thread of its own (when the verdict is
// wanted, where no thread can be had), reading it from a source that must outlive the check; told
// to stop when the read declines the file before the verdict is wanted.
struct zlib_check {
  std::shared_ptr<std::atomic<bool>> stop;
  std::future<bool> agrees;

  // `keep` is held until the check ends (the bytes `source` reads).
  void start(const byte_source& source, std::vector<png_data_span> pieces, uint64_t inflated_size,
             std::shared_ptr<const void> keep) {
    stop = std::make_shared<std::atomic<bool>>(false);
    auto check = [source, pieces = std::move(pieces), inflated_size, keep = std::move(keep),
                  stop = stop] { return zlib_takes_stream(source, pieces, inflated_size, *stop); };
    // A run on one thread keeps to one: the check then runs when its
    // verdict is wanted, after the rows.
    const auto launch = thread_count() < 2 ? std::launch::deferred : std::launch::async;
    try {
      agrees = std::async(launch, check);
    } catch (const std::system_error&) {
      agrees = std::async(std::launch::deferred, check);
    }
  }
  std::future<bool> hand_over() {
    stop.reset();
    return std::move(agrees);
  }
  // The check stops; the future then waits for its thread.
  ~zlib_check() {
    if (stop) stop->store(true, std::memory_order_relaxed);
  }
};

// A copy in memory read as pieces of at most an IDAT's length, each with
// the CRC an IDAT of it would have.
std::vector<png_data_span> pieces_of_copy(const uint8_t* copy, uint64_t size) {
  constexpr uint32_t piece = uint32_t{1} << 30;
  static constexpr uint8_t idat[4] = {'I', 'D', 'A', 'T'};
  std::vector<png_data_span> pieces;
  for (uint64_t at = 0; at < size; at += piece) {
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(piece, size - at));
    const auto crc =
        static_cast<uint32_t>(libdeflate_crc32(libdeflate_crc32(0, idat, 4), copy + at, length));
    pieces.push_back({at, length, crc});
  }
  return pieces;
}

// libdeflate inflates a copy of the image data while zlib checks the same
// copy on a thread of its own: the verdict may be awaited after the read
// returns, the source gone.
png_grey_pending read_before_zlib(const byte_source& source, const png_rows_consumer* consumer) {
  std::optional<png_grey_layout> layout;
  std::shared_ptr<uint8_t[]> compressed;
  std::unique_ptr<uint8_t[]> rows;
  std::vector<uint8_t> zero_row;
  zlib_check zlib;
  try {
    layout = read_png_grey_layout(source);
    if (!layout) return {};
    const uint64_t inflated_size = uint64_t{layout->height} * (uint64_t{layout->width} + 1);
    if (!png_stream_is_worth_inflating(source, *layout, inflated_size)) return {};
    const auto compressed_size = static_cast<size_t>(layout->image_data_size);
    compressed.reset(new (std::nothrow) uint8_t[compressed_size]);
    if (!compressed || !gather_png_image_data(source, *layout, compressed.get())) return {};
    zlib.start(memory_byte_source(compressed.get(), compressed_size),
               pieces_of_copy(compressed.get(), compressed_size), inflated_size, compressed);
    if (!inflate_rows(compressed.get(), compressed_size, inflated_size, rows) ||
        !filters_are_known(rows.get(), layout->width, layout->height))
      return {};
    compressed.reset();
    zero_row.assign(layout->width, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::unique_ptr<FIBITMAP, png_bitmap_deleter> bitmap(png_grey_bitmap(*layout));
  if (!bitmap) return {};
  unfilter_into(rows.get(), zero_row.data(), bitmap.get(), layout->width, layout->height, consumer);
  return {bitmap.release(), zlib.hand_over()};
}

}  // namespace

png_grey_pending png_grey_read_before_zlib(const byte_source& source,
                                           const png_rows_consumer& consumer) {
  return read_before_zlib(source, &consumer);
}
