#include "formats/png/png_grey_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "formats/png/png_chunks.h"
#include "formats/png/png_grey_parts.h"
#include "formats/png/png_unfilter.h"
#include "formats/png/png_zlib_check.h"

namespace {

// zlib's output cut into rows as it comes, each handed to `Rows` (the
// row maker of a depth) once its filter byte and its bytes are in: whole
// rows where zlib wrote them, two at a time where they are chains (see
// png_unfilter.h); a row split between two outputs is gathered first.
template <typename Rows>
struct row_splitter {
  FIBITMAP* bitmap;
  uint32_t width, height;
  const png_rows_consumer* consumer;
  std::vector<uint8_t> row;  // a filter byte and a row's bytes
  size_t filled = 0;
  uint32_t y = 0, band_start = 0;

  bool take(const uint8_t* bytes, size_t count) {
    Rows& rows = static_cast<Rows&>(*this);
    const size_t stride = row.size();
    while (count > 0) {
      if (filled == 0 && count >= 2 * stride && y + 1 < height &&
          (png_filter_is_a_chain(bytes[0]) || png_filter_is_a_chain(bytes[stride]))) {
        if (bytes[0] > largest_png_filter || bytes[stride] > largest_png_filter) return false;
        rows.unfilter_pair(bytes, bytes + stride);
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
      rows.unfilter_one(whole);
      if (!row_done()) return false;
    }
    return true;
  }

  // Scanline 0 is the bottom of the picture.
  uint8_t* bitmap_row(uint32_t row_index) const {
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

// 8-bit grey: each row unfiltered straight into the bitmap, where the next
// row finds it above.
struct row_maker : row_splitter<row_maker> {
  const uint8_t* above;  // `width` zeros above the first row

  void unfilter_pair(const uint8_t* first, const uint8_t* second) {
    uint8_t* out0 = bitmap_row(y);
    uint8_t* out1 = bitmap_row(y + 1);
    unfilter_png_row_pair(first[0], first + 1, second[0], second + 1, above, out0, out1, width);
    above = out1;
  }
  void unfilter_one(const uint8_t* whole) {
    uint8_t* out = bitmap_row(y);
    unfilter_png_row(whole[0], whole + 1, above, out, width);
    above = out;
  }
};

// 16-bit grey. A row is unfiltered in the file's byte order into one of two
// rows of its own, where the next row finds it above, and then stored into
// the bitmap in the machine's order, as FreeImage keeps FIT_UINT16
// samples. In a pair the second row is written over the one above the
// first.
struct row_maker16 : row_splitter<row_maker16> {
  std::vector<uint8_t> unfiltered;  // two rows of 2 * `width` bytes, zeros at first

  void unfilter_pair(const uint8_t* first, const uint8_t* second) {
    const size_t size = row.size() - 1;
    uint8_t* out0 = unfiltered.data() + (y % 2) * size;
    uint8_t* out1 = unfiltered.data() + ((y + 1) % 2) * size;
    unfilter_png_row16_pair(first[0], first + 1, second[0], second + 1, out1, out0, out1, size);
    store_samples(out0, y);
    store_samples(out1, y + 1);
  }
  void unfilter_one(const uint8_t* whole) {
    const size_t size = row.size() - 1;
    uint8_t* out = unfiltered.data() + (y % 2) * size;
    const uint8_t* above = unfiltered.data() + ((y + 1) % 2) * size;
    unfilter_png_row16(whole[0], whole + 1, above, out, size);
    store_samples(out, y);
  }
  void store_samples(const uint8_t* big_endian, uint32_t row_index) const {
    auto* samples = reinterpret_cast<uint16_t*>(bitmap_row(row_index));
    for (uint32_t x = 0; x < width; ++x)
      samples[x] = static_cast<uint16_t>(big_endian[2 * x] << 8 | big_endian[2 * x + 1]);
  }
};

template <typename maker>
bool inflate_into(const byte_source& source, const png_grey_layout& layout, uint64_t inflated_size,
                  maker& rows) {
  const zlib_output output{&rows, [](void* context, const uint8_t* bytes, size_t count) {
                             return static_cast<maker*>(context)->take(bytes, count);
                           }};
  return zlib_inflates_checked_chunks(source, layout.image_data, inflated_size, output) &&
         rows.y == layout.height;
}

// zlib alone inflates the stream, a little at a time, straight into the
// bitmap: the whole read holds no more than the bitmap (and two rows of a
// 16-bit one). Memory that runs out declines the file, with nothing left
// allocated.
FIBITMAP* read_through_zlib(const byte_source& source, const png_rows_consumer* consumer,
                            png_depths depths) {
  try {
    const std::optional<png_grey_layout> layout =
        read_png_grey_layout(source, depths == png_depths::eight_or_sixteen_bit);
    if (!layout) return nullptr;
    const uint64_t row_bytes = uint64_t{layout->width} * (layout->bit_depth / 8);
    const uint64_t inflated_size = uint64_t{layout->height} * (row_bytes + 1);
    if (!png_stream_is_worth_inflating(source, *layout, inflated_size)) return nullptr;
    std::unique_ptr<FIBITMAP, png_bitmap_deleter> bitmap;
    if (layout->bit_depth == 16) {
      row_maker16 maker{{nullptr, layout->width, layout->height, consumer, {}}, {}};
      maker.row.resize(row_bytes + 1);
      maker.unfiltered.resize(2 * row_bytes);
      bitmap.reset(png_grey_bitmap(*layout));
      maker.bitmap = bitmap.get();
      if (!bitmap || !inflate_into(source, *layout, inflated_size, maker)) return nullptr;
      return bitmap.release();
    }
    const std::vector<uint8_t> zero_row(layout->width, 0);
    bitmap.reset(png_grey_bitmap(*layout));
    if (!bitmap) return nullptr;
    row_maker maker{{bitmap.get(), layout->width, layout->height, consumer, {}}, zero_row.data()};
    maker.row.resize(size_t{layout->width} + 1);
    if (!inflate_into(source, *layout, inflated_size, maker)) return nullptr;
    return bitmap.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

FIBITMAP* png_grey_read(const byte_source& source, png_depths depths) {
  return read_through_zlib(source, nullptr, depths);
}

FIBITMAP* png_grey_read(const byte_source& source, const png_rows_consumer& consumer,
                        png_depths depths) {
  return read_through_zlib(source, &consumer, depths);
}
