#include "formats/png_grey_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "formats/png_chunks.h"
#include "formats/png_unfilter.h"
#include "formats/png_zlib_check.h"
#include "threads/thread_split.h"

namespace {

// No deflate stream gives more than 1032 bytes per byte (a 258-byte match
// in two bits); image data claiming more cannot be complete, and is not
// worth allocating for.
constexpr uint64_t largest_inflate_ratio = 1032;
// zlib's own window, which every distance fits.
constexpr unsigned full_window_log = 15;

struct decompressor_deleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// zlib, as libpng runs it, holds the window the stream's header names; a
// distance beyond a smaller one fails there, though libdeflate would follow
// it. When the whole image data fits in that window no distance can.
bool window_is_safe(uint8_t stream_header, uint64_t inflated_size) {
  const unsigned window_log = (stream_header >> 4) + 8;
  return window_log >= full_window_log || inflated_size <= (uint64_t{1} << window_log);
}

bool stream_is_worth_inflating(const byte_source& source, const png_grey_layout& layout,
                               uint64_t inflated_size) {
  uint8_t stream_header = 0;
  return inflated_size <= std::numeric_limits<size_t>::max() &&
         layout.image_data_size <= std::numeric_limits<size_t>::max() &&
         inflated_size <= largest_inflate_ratio * layout.image_data_size + 64 &&
         source.read(source, layout.image_data.front().offset, &stream_header, 1) == 1 &&
         window_is_safe(stream_header, inflated_size);
}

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

// An 8-bit bitmap with the black-to-white ramp FreeImage gives grey PNGs.
FIBITMAP* grey_bitmap(uint32_t width, uint32_t height) {
  FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (bitmap == nullptr) return nullptr;
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (unsigned i = 0; i < 256; ++i) {
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    palette[i].rgbReserved = 0;
  }
  return bitmap;
}

struct bitmap_deleter {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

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

// A copy in memory read as pieces of at most an IDAT's length.
std::vector<png_data_span> pieces_of_copy(uint64_t size) {
  constexpr uint32_t piece = uint32_t{1} << 30;
  std::vector<png_data_span> pieces;
  for (uint64_t at = 0; at < size; at += piece)
    pieces.push_back({at, static_cast<uint32_t>(std::min<uint64_t>(piece, size - at)), 0});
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
    if (!stream_is_worth_inflating(source, *layout, inflated_size)) return {};
    const auto compressed_size = static_cast<size_t>(layout->image_data_size);
    compressed.reset(new (std::nothrow) uint8_t[compressed_size]);
    if (!compressed || !gather_png_image_data(source, *layout, compressed.get())) return {};
    zlib.start(memory_byte_source(compressed.get(), compressed_size), pieces_of_copy(compressed_size),
               inflated_size, compressed);
    if (!inflate_rows(compressed.get(), compressed_size, inflated_size, rows) ||
        !filters_are_known(rows.get(), layout->width, layout->height))
      return {};
    compressed.reset();
    zero_row.assign(layout->width, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::unique_ptr<FIBITMAP, bitmap_deleter> bitmap(grey_bitmap(layout->width, layout->height));
  if (!bitmap) return {};
  if (layout->resolution_in_metres) {
    FreeImage_SetDotsPerMeterX(bitmap.get(), layout->dots_per_metre_x);
    FreeImage_SetDotsPerMeterY(bitmap.get(), layout->dots_per_metre_y);
  }
  unfilter_into(rows.get(), zero_row.data(), bitmap.get(), layout->width, layout->height, consumer);
  return {bitmap.release(), zlib.hand_over()};
}

// zlib's output made into rows as it comes: each scanline unfiltered into
// the bitmap once its filter byte and `width` bytes are in.
struct row_maker {
  FIBITMAP* bitmap;
  uint32_t width, height;
  const png_rows_consumer* consumer;
  std::vector<uint8_t> row;  // a filter byte and `width` bytes
  size_t filled = 0;
  uint32_t y = 0, band_start = 0;
  const uint8_t* above;  // `width` zeros above the first row

  bool take(const uint8_t* bytes, size_t count) {
    const size_t stride = row.size();
    while (count > 0) {
      // Whole rows are unfiltered where zlib wrote them, two at a time
      // where they are chains; a row split between two outputs is
      // gathered first.
      if (filled == 0 && count >= 2 * stride && y + 1 < height &&
          (png_filter_is_a_chain(bytes[0]) || png_filter_is_a_chain(bytes[stride]))) {
        if (bytes[0] > largest_png_filter || bytes[stride] > largest_png_filter) return false;
        uint8_t* out0 = scanline(y);
        uint8_t* out1 = scanline(y + 1);
        unfilter_png_row_pair(bytes[0], bytes + 1, bytes[stride], bytes + stride + 1, above, out0, out1,
                              width);
        above = out1;
        bytes += 2 * stride, count -= 2 * stride;
        if (!row_done() || !row_done()) return false;
        continue;
      }
      const uint8_t* whole = bytes;
      if (filled == 0 && count >= stride) {
        bytes += stride, count -= stride;
      } else {
        const size_t piece = std::min(count, stride - filled);
        std::memcpy(row.data() + filled, bytes, piece);
        filled += piece, bytes += piece, count -= piece;
        if (filled < stride) break;
        filled = 0;
        whole = row.data();
      }
      if (y == height || whole[0] > largest_png_filter) return false;
      uint8_t* out = scanline(y);
      unfilter_png_row(whole[0], whole + 1, above, out, width);
      above = out;
      if (!row_done()) return false;
    }
    return true;
  }

  // Scanline 0 is the bottom of the picture.
  uint8_t* scanline(uint32_t row_index) const {
    return FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row_index));
  }

  // Counts a row unfiltered and hands a full band over; false past the
  // last row.
  bool row_done() {
    if (y == height) return false;
    ++y;
    if (consumer != nullptr && (y - band_start == png_rows_per_band || y == height)) {
      consumer->rows_ready(consumer->context, bitmap, band_start, y - band_start);
      band_start = y;
    }
    return true;
  }
};

// zlib alone inflates the stream, a little at a time, straight into the
// bitmap: the whole read holds no more than the bitmap, and takes as long
// as zlib's check of libdeflate's inflation would.
FIBITMAP* read_through_zlib(const byte_source& source, const png_rows_consumer* consumer) {
  std::optional<png_grey_layout> layout;
  std::vector<uint8_t> zero_row;
  std::unique_ptr<row_maker> maker;
  uint64_t inflated_size = 0;
  try {
    layout = read_png_grey_layout(source);
    if (!layout) return nullptr;
    inflated_size = uint64_t{layout->height} * (uint64_t{layout->width} + 1);
    if (!stream_is_worth_inflating(source, *layout, inflated_size)) return nullptr;
    zero_row.assign(layout->width, 0);
    maker = std::make_unique<row_maker>(row_maker{nullptr, layout->width, layout->height, consumer,
                                                  std::vector<uint8_t>(size_t{layout->width} + 1), 0,
                                                  0, 0, zero_row.data()});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::unique_ptr<FIBITMAP, bitmap_deleter> bitmap(grey_bitmap(layout->width, layout->height));
  if (!bitmap) return nullptr;
  if (layout->resolution_in_metres) {
    FreeImage_SetDotsPerMeterX(bitmap.get(), layout->dots_per_metre_x);
    FreeImage_SetDotsPerMeterY(bitmap.get(), layout->dots_per_metre_y);
  }
  maker->bitmap = bitmap.get();
  const zlib_output output{maker.get(), [](void* context, const uint8_t* bytes, size_t count) {
                             return static_cast<row_maker*>(context)->take(bytes, count);
                           }};
  if (!zlib_inflates_checked_chunks(source, layout->image_data, inflated_size, output) ||
      maker->y != layout->height)
    return nullptr;
  return bitmap.release();
}

}  // namespace

FIBITMAP* png_grey_read(const byte_source& source) { return read_through_zlib(source, nullptr); }

FIBITMAP* png_grey_read(const byte_source& source, const png_rows_consumer& consumer) {
  return read_through_zlib(source, &consumer);
}

png_grey_pending png_grey_read_before_zlib(const byte_source& source,
                                           const png_rows_consumer& consumer) {
  return read_before_zlib(source, &consumer);
}
