// Plain views of 8-bit and of 16-bit greyscale pixels in memory that
// someone else owns: where scanline 0 starts, the size, and the signed
// distance from one scanline to the next. A FreeImage bitmap (scanline 0 the
// bottom row, pitch > 0) and a numpy array fed bottom row first
// (stride = -strides[0]) are both views, so the blur and the division run on
// either without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct grey_view {
  const uint8_t* scanline0;
  uint32_t width;    // bytes of each scanline that are pixels
  uint32_t height;   // scanlines
  ptrdiff_t stride;  // from scanline y to scanline y + 1; may be negative
};

struct writable_grey_view {
  uint8_t* scanline0;
  uint32_t width;
  uint32_t height;
  ptrdiff_t stride;

  operator grey_view() const { return {scanline0, width, height, stride}; }
};

// Scanline y; the index is widened before it is scaled, so that a negative
// stride steps back instead of wrapping.
inline const uint8_t* scanline(const grey_view& view, size_t y) {
  return view.scanline0 + static_cast<ptrdiff_t>(y) * view.stride;
}
inline uint8_t* scanline(const writable_grey_view& view, size_t y) {
  return view.scanline0 + static_cast<ptrdiff_t>(y) * view.stride;
}

// 16-bit greyscale pixels, one uint16_t sample each (FreeImage's FIT_UINT16,
// or a numpy uint16 array). The stride counts bytes, as a bitmap's pitch and
// a numpy stride do, so it need not be a whole number of samples.
struct grey16_view {
  const uint16_t* scanline0;
  uint32_t width;    // samples of each scanline that are pixels
  uint32_t height;   // scanlines
  ptrdiff_t stride;  // bytes from scanline y to scanline y + 1; may be negative
};

struct writable_grey16_view {
  uint16_t* scanline0;
  uint32_t width;
  uint32_t height;
  ptrdiff_t stride;

  operator grey16_view() const { return {scanline0, width, height, stride}; }
};

inline const uint16_t* scanline(const grey16_view& view, size_t y) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(view.scanline0) +
                                           static_cast<ptrdiff_t>(y) * view.stride);
}
inline uint16_t* scanline(const writable_grey16_view& view, size_t y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(view.scanline0) +
                                     static_cast<ptrdiff_t>(y) * view.stride);
}
