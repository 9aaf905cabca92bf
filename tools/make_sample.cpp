// Writes a small greyscale PNG with strongly uneven lighting: a field of
// dark cells on a bright background, lit from one corner and vignetted.
#include <FreeImage.h>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : shadefix_make_sample <output.png>\n");
    return 2;
  }
  constexpr int width = 320;
  constexpr int height = 240;
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8, 0, 0, 0);
  if (bitmap == nullptr) return 1;
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (int i = 0; i < 256; ++i) {
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < width; ++x) {
      // Illumination falls from the upper left to the lower right.
      const double dx = (x - 40.0) / width;
      const double dy = (y - 200.0) / height;
      const double light = 1.0 - 0.75 * std::sqrt(dx * dx + dy * dy) / 1.3;
      // Round cells on a 40-pixel grid, each darker than the background.
      const double cx = std::fmod(x, 40.0) - 20.0;
      const double cy = std::fmod(y, 40.0) - 20.0;
      const double cell = (cx * cx + cy * cy < 100.0) ? 0.45 : 1.0;
      row[x] = static_cast<BYTE>(std::lround(220.0 * light * cell));
    }
  }
  const bool saved = FreeImage_Save(FIF_PNG, bitmap, argv[1], PNG_DEFAULT) != FALSE;
  FreeImage_Unload(bitmap);
  if (!saved) {
    std::printf("Could not write \"%s\".\n", argv[1]);
    return 1;
  }
  return 0;
}
