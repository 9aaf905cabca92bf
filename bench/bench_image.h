// A greyscale test picture for timing: cells on a background lit unevenly
// from one corner, with noise, so that every byte value is in use and PNG and
// LZW compress it as they would a real micrograph.
#pragma once

#include <FreeImage.h>

#include <cmath>
#include <cstdint>

inline FIBITMAP* make_bench_image(int width, int height) {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8, 0, 0, 0);
  if (bitmap == nullptr) return nullptr;
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (int i = 0; i < 256; ++i)
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < width; ++x) {
      const double dx = static_cast<double>(x) / width - 0.2;
      const double dy = static_cast<double>(y) / height - 0.8;
      const double light = 1.0 - 0.6 * std::sqrt(dx * dx + dy * dy);
      const double cx = std::fmod(x, 48.0) - 24.0;
      const double cy = std::fmod(y, 48.0) - 24.0;
      const double cell = (cx * cx + cy * cy < 150.0) ? 0.5 : 1.0;
      state = state * 1664525u + 1013904223u;
      const double noise = static_cast<double>(state >> 28) - 8.0;
      const double value = 210.0 * light * cell + noise;
      row[x] = static_cast<BYTE>(value < 0.0 ? 0.0 : (value > 255.0 ? 255.0 : value));
    }
  }
  return bitmap;
}

// The same picture at 16 bits: each byte v of it becomes v * 256 plus a
// byte of noise, so that the high bytes are the 8-bit picture's and the low
// ones are not zero (a real camera's are not), and an 8-bit and a 16-bit run
// over it do the same work on the same picture.
inline FIBITMAP* make_bench_image16(int width, int height) {
  FIBITMAP* bytes = make_bench_image(width, height);
  if (bytes == nullptr) return nullptr;
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT16, width, height, 16);
  if (bitmap != nullptr) {
    uint32_t state = 54321;
    for (int y = 0; y < height; ++y) {
      const BYTE* from = FreeImage_GetScanLine(bytes, y);
      auto* to = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bitmap, y));
      for (int x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        to[x] = static_cast<uint16_t>(from[x] * 256u + (state >> 24));
      }
    }
  }
  FreeImage_Unload(bytes);
  return bitmap;
}
