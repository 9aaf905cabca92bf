#include "formats/png/png_grey_parts.h"

#include <limits>

namespace {

// No deflate stream gives more than 1032 bytes per byte (a 258-byte match
// in two bits); image data claiming more cannot be complete, and is not
// worth allocating for.
constexpr uint64_t largest_inflate_ratio = 1032;
// zlib's own window, which every distance fits.
constexpr unsigned full_window_log = 15;

// zlib, as libpng runs it, holds the window the stream's header names; a
// distance beyond a smaller one fails there, though libdeflate would follow
// it. When the whole image data fits in that window no distance can.
bool window_is_safe(uint8_t stream_header, uint64_t inflated_size) {
  const unsigned window_log = (stream_header >> 4) + 8;
  return window_log >= full_window_log || inflated_size <= (uint64_t{1} << window_log);
}

}  // namespace

bool png_stream_is_worth_inflating(const byte_source& source, const png_grey_layout& layout,
                                   uint64_t inflated_size) {
  uint8_t stream_header = 0;
  return inflated_size <= std::numeric_limits<size_t>::max() &&
         layout.image_data_size <= std::numeric_limits<size_t>::max() &&
         inflated_size <= largest_inflate_ratio * layout.image_data_size + 64 &&
         source.read(source, layout.image_data.front().offset, &stream_header, 1) == 1 &&
         window_is_safe(stream_header, inflated_size);
}

FIBITMAP* png_grey_bitmap(const png_grey_layout& layout) {
  const int width = static_cast<int>(layout.width), height = static_cast<int>(layout.height);
  FIBITMAP* bitmap = layout.bit_depth == 16 ? FreeImage_AllocateT(FIT_UINT16, width, height, 16)
                                            : FreeImage_Allocate(width, height, 8);
  if (bitmap == nullptr) return nullptr;
  if (layout.bit_depth == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (unsigned i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
      palette[i].rgbReserved = 0;
    }
  }
  if (layout.resolution_in_metres) {
    FreeImage_SetDotsPerMeterX(bitmap, layout.dots_per_metre_x);
    FreeImage_SetDotsPerMeterY(bitmap, layout.dots_per_metre_y);
  }
  return bitmap;
}
