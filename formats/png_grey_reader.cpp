#include "formats/png_grey_reader.h"

#include <libdeflate.h>

#include <future>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "formats/png_chunks.h"
#include "formats/png_unfilter.h"
#include "formats/png_zlib_check.h"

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
bool window_is_safe(const std::vector<uint8_t>& compressed, uint64_t inflated_size) {
  if (compressed.empty()) return false;
  const unsigned window_log = (compressed[0] >> 4) + 8;
  return window_log >= full_window_log || inflated_size <= (uint64_t{1} << window_log);
}

bool stream_is_worth_inflating(const std::vector<uint8_t>& compressed, uint64_t inflated_size) {
  return inflated_size <= std::numeric_limits<size_t>::max() &&
         inflated_size <= largest_inflate_ratio * uint64_t{compressed.size()} + 64 &&
         window_is_safe(compressed, inflated_size);
}

// The filtered rows, each a filter byte and `width` bytes; nothing unless
// the zlib stream is whole, checked and exactly that long.
bool inflate_rows(const std::vector<uint8_t>& compressed, uint64_t inflated_size,
                  std::unique_ptr<uint8_t[]>& rows) {
  std::unique_ptr<libdeflate_decompressor, decompressor_deleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  rows.reset(new (std::nothrow) uint8_t[static_cast<size_t>(inflated_size)]);
  if (!rows) return false;
  size_t used = 0, produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor.get(), compressed.data(), compressed.size(), rows.get(),
      static_cast<size_t>(inflated_size), &used, &produced);
  return result == LIBDEFLATE_SUCCESS && used == compressed.size() && produced == inflated_size;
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

// A bitmap being made (and zero-filled, which takes FreeImage tens of
// milliseconds on a large image) on a thread of its own while the stream
// is inflated; freed unless taken.
struct bitmap_in_making {
  std::future<FIBITMAP*> made;
  ~bitmap_in_making() {
    if (made.valid())
      if (FIBITMAP* bitmap = made.get()) FreeImage_Unload(bitmap);
  }
};

std::future<FIBITMAP*> start_bitmap(uint32_t width, uint32_t height) {
  try {
    return std::async(std::launch::async, grey_bitmap, width, height);
  } catch (const std::system_error&) {
    std::promise<FIBITMAP*> now;
    now.set_value(grey_bitmap(width, height));
    return now.get_future();
  }
}

// zlib's verdict on the stream, worked out on a thread of its own while
// libdeflate inflates (here, when no thread can be had). The thread shares
// the compressed data, so the verdict may outlive the read.
std::future<bool> zlib_verdict(std::shared_ptr<const std::vector<uint8_t>> compressed,
                               uint64_t inflated_size) {
  const auto check = [compressed, inflated_size] { return zlib_takes_stream(*compressed, inflated_size); };
  try {
    return std::async(std::launch::async, check);
  } catch (const std::system_error&) {
    std::promise<bool> now;
    now.set_value(check());
    return now.get_future();
  }
}

png_grey_pending read(const byte_source& source, const png_rows_consumer* consumer) {
  std::optional<png_grey_layout> layout;
  std::shared_ptr<const std::vector<uint8_t>> compressed;
  std::unique_ptr<uint8_t[]> rows;
  std::vector<uint8_t> zero_row;
  std::future<bool> zlib_agrees;
  bitmap_in_making pending;
  try {
    layout = read_png_grey_layout(source);
    if (!layout) return {};
    compressed = std::make_shared<const std::vector<uint8_t>>(std::move(layout->compressed));
    const uint64_t inflated_size = uint64_t{layout->height} * (uint64_t{layout->width} + 1);
    if (!stream_is_worth_inflating(*compressed, inflated_size)) return {};
    zlib_agrees = zlib_verdict(compressed, inflated_size);
    pending.made = start_bitmap(layout->width, layout->height);
    if (!inflate_rows(*compressed, inflated_size, rows) ||
        !filters_are_known(rows.get(), layout->width, layout->height))
      return {};
    zero_row.assign(layout->width, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::unique_ptr<FIBITMAP, bitmap_deleter> bitmap(pending.made.get());
  if (!bitmap) return {};
  if (layout->resolution_in_metres) {
    FreeImage_SetDotsPerMeterX(bitmap.get(), layout->dots_per_metre_x);
    FreeImage_SetDotsPerMeterY(bitmap.get(), layout->dots_per_metre_y);
  }
  unfilter_into(rows.get(), zero_row.data(), bitmap.get(), layout->width, layout->height, consumer);
  return {bitmap.release(), std::move(zlib_agrees)};
}

// The one decline that can follow rows handed to a consumer: a stream only
// libdeflate takes, which no encoder writes.
FIBITMAP* checked(png_grey_pending pending) {
  if (pending.bitmap != nullptr && !pending.zlib_agrees.get()) {
    FreeImage_Unload(pending.bitmap);
    return nullptr;
  }
  return pending.bitmap;
}

}  // namespace

FIBITMAP* png_grey_read(const byte_source& source) { return checked(read(source, nullptr)); }

FIBITMAP* png_grey_read(const byte_source& source, const png_rows_consumer& consumer) {
  return checked(read(source, &consumer));
}

png_grey_pending png_grey_read_before_zlib(const byte_source& source,
                                           const png_rows_consumer& consumer) {
  return read(source, &consumer);
}
