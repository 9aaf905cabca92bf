// Writes one small TIFF (8x4 pixels) with libtiff for every combination of
// the fields that decide how FreeImage loads a TIFF's first image: bits per
// sample (1-16 and 32), samples per pixel (1-5, the extra ones unmarked or
// marked as alpha), photometric interpretation (0-5), planar configuration,
// strips or tiles, and no compression, LZW or Deflate. Each file is named
// after its fields, and a line a file is printed on standard output.
//
// Usage: shadefix_tiff_layouts DIRECTORY
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t width = 8, height = 4;
constexpr uint32_t tile_side = 16;  // libtiff's smallest tile

struct layout {
  uint16_t bits;
  uint16_t samples;
  bool alpha;  // the extra samples past the colour model's are marked alpha
  uint16_t photometric;
  uint16_t planar;
  bool tiled;
  uint16_t compression;
};

const char *compression_name(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_LZW:
      return "lzw";
    case COMPRESSION_ADOBE_DEFLATE:
      return "deflate";
    default:
      return "none";
  }
}

std::string name_of(const layout &l) {
  return "bits" + std::to_string(l.bits) + "-samples" + std::to_string(l.samples) +
         (l.alpha ? "alpha" : "") + "-photometric" + std::to_string(l.photometric) + "-planar" +
         std::to_string(l.planar) + (l.tiled ? "-tiles-" : "-strips-") +
         compression_name(l.compression) + ".tif";
}

// The samples that the photometric interpretation itself names; those past
// them are extra.
uint16_t colour_samples(uint16_t photometric, uint16_t samples) {
  const uint16_t named = photometric == PHOTOMETRIC_RGB         ? 3
                         : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                : 1;
  return named < samples ? named : samples;
}

// A pattern rather than zeros, so that the compressed data is not trivial.
std::vector<uint8_t> pattern(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  return data;
}

void write_colormap(TIFF *tiff, uint16_t bits) {
  const size_t entries = size_t{1} << bits;
  std::vector<uint16_t> red(entries), green(entries), blue(entries);
  for (size_t i = 0; i < entries; ++i) {
    red[i] = static_cast<uint16_t>(i * 65535 / (entries - 1));
    green[i] = static_cast<uint16_t>(65535 - red[i]);
    blue[i] = static_cast<uint16_t>(i * 7919);
  }
  TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

bool write_layout(const std::string &path, const layout &l) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
  const uint16_t extra = l.samples - colour_samples(l.photometric, l.samples);
  if (extra > 0) {
    std::vector<uint16_t> kinds(extra, EXTRASAMPLE_UNSPECIFIED);
    if (l.alpha) kinds[0] = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, extra, kinds.data());
  }
  // A colour map of 2^bits entries, as a palette image needs (none can be
  // had of 32 bits).
  if (l.photometric == PHOTOMETRIC_PALETTE && l.bits <= 16) write_colormap(tiff, l.bits);
  const uint32_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  const uint32_t samples_per_chunk = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
  const uint32_t chunk_width = l.tiled ? tile_side : width;
  const uint32_t chunk_height = l.tiled ? tile_side : height;
  const size_t row_bytes = (size_t{chunk_width} * samples_per_chunk * l.bits + 7) / 8;
  const std::vector<uint8_t> data = pattern(row_bytes * chunk_height);
  bool written = true;
  if (l.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile_side);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile_side);
    for (uint32_t plane = 0; plane < planes; ++plane)
      written &= TIFFWriteEncodedTile(tiff, plane, const_cast<uint8_t *>(data.data()),
                                      static_cast<tmsize_t>(data.size())) >= 0;
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    for (uint32_t plane = 0; plane < planes; ++plane)
      written &= TIFFWriteEncodedStrip(tiff, plane, const_cast<uint8_t *>(data.data()),
                                       static_cast<tmsize_t>(data.size())) >= 0;
  }
  written &= TIFFWriteDirectory(tiff) != 0;
  TIFFClose(tiff);
  return written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  // libtiff's warnings (a photometric interpretation that does not fit its
  // samples, say) are what the files are for.
  TIFFSetWarningHandler(nullptr);
  const std::string directory = argv[1];
  std::vector<uint16_t> all_bits;
  for (uint16_t bits = 1; bits <= 16; ++bits) all_bits.push_back(bits);
  all_bits.push_back(32);
  int failures = 0;
  for (uint16_t bits : all_bits)
    for (uint16_t samples = 1; samples <= 5; ++samples)
      for (bool alpha : {false, true})
        for (uint16_t photometric = 0; photometric <= 5; ++photometric) {
          if (alpha && samples == colour_samples(photometric, samples)) continue;
          for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
            for (bool tiled : {false, true})
              for (uint16_t compression :
                   {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
                const layout l{bits, samples, alpha, photometric, planar, tiled, compression};
                const std::string name = name_of(l);
                if (write_layout(directory + "/" + name, l)) {
                  std::printf("%s\n", name.c_str());
                } else {
                  std::fprintf(stderr, "%s: libtiff could not write it\n", name.c_str());
                  ++failures;
                }
              }
        }
  return failures == 0 ? 0 : 1;
}
