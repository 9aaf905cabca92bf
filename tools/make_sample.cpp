// Writes a small greyscale image with strongly uneven lighting: a field of
// dark cells on a bright background, lit from one corner and vignetted.
// 8-bit PNG by default; with --16-bit, 16-bit samples in the format the
// file's name gives (PNG, TIFF or PGM, say), as a camera would write them.
#include <FreeImage.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int width = 320;
constexpr int height = 240;

// The picture's brightness at (x, y), 0..1 of the brightest background.
double brightness(int x, int y) {
  // Illumination falls from the upper left to the lower right.
  const double dx = (x - 40.0) / width;
  const double dy = (y - 200.0) / height;
  const double light = 1.0 - 0.75 * std::sqrt(dx * dx + dy * dy) / 1.3;
  // Round cells on a 40-pixel grid, each darker than the background.
  const double cx = std::fmod(x, 40.0) - 20.0;
  const double cy = std::fmod(y, 40.0) - 20.0;
  const double cell = (cx * cx + cy * cy < 100.0) ? 0.45 : 1.0;
  return light * cell;
}

FIBITMAP* grey8() {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8, 0, 0, 0);
  if (bitmap == nullptr) return nullptr;
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (int i = 0; i < 256; ++i) {
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < width; ++x) row[x] = static_cast<BYTE>(std::lround(220.0 * brightness(x, y)));
  }
  return bitmap;
}

// A fluorescence field as a 16-bit camera gives it: bright cells on a dim
// background, both lit unevenly, inside the round field stop of the
// microscope (a dark ring around the view), with a little texture in the
// low bits so that every bit of a sample counts.
FIBITMAP* grey16() {
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT16, width, height, 16);
  if (bitmap == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<unsigned short*>(FreeImage_GetScanLine(bitmap, y));
    for (int x = 0; x < width; ++x) {
      const double cell_light = brightness(x, y);
      const double dx = (x - 40.0) / width;
      const double dy = (y - 200.0) / height;
      const double light = 1.0 - 0.75 * std::sqrt(dx * dx + dy * dy) / 1.3;
      const bool cell = cell_light < 0.5 * light;  // inside a cell
      const double fx = x - width / 2.0;
      const double fy = y - height / 2.0;
      const bool in_view = fx * fx + fy * fy < 0.23 * width * width;
      const double value = !in_view ? 300.0 : light * (cell ? 30000.0 : 6000.0);
      row[x] = static_cast<unsigned short>(std::lround(value) + (x * 7 + y * 13) % 61);
    }
  }
  return bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sixteen_bit = argc == 3 && std::strcmp(argv[1], "--16-bit") == 0;
  if (argc != 2 && !sixteen_bit) {
    std::printf("Usage : shadefix_make_sample [--16-bit] <output>\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  FREE_IMAGE_FORMAT format = FIF_PNG;
  if (sixteen_bit) format = FreeImage_GetFIFFromFilename(path);
  if (format == FIF_UNKNOWN) {
    std::printf("No image format is named by \"%s\".\n", path);
    return 2;
  }
  FIBITMAP* bitmap = sixteen_bit ? grey16() : grey8();
  if (bitmap == nullptr) return 1;
  const bool saved = FreeImage_Save(format, bitmap, path, 0) != FALSE;
  FreeImage_Unload(bitmap);
  if (!saved) {
    std::printf("Could not write \"%s\".\n", path);
    return 1;
  }
  return 0;
}
