#include "formats/png/png_chunks.h"

#include <zlib.h>

#include <cstring>

#include "formats/png/png_grey_reader.h"
#include "formats/shared/byte_order.h"

namespace {

constexpr uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Chunk lengths above this are errors to libpng.
constexpr uint32_t largest_chunk_length = 0x7fffffff;
constexpr uint32_t ihdr_length = 13;
constexpr uint32_t phys_length = 9;
// Each IDAT is listed (16 bytes of memory). A stream cut into millions of
// IDATs a few bytes long would make the list cost more than the file; no
// writer cuts one so finely (libpng's are 8 KiB), so once there are many of
// them, averaging under `shortest_average_image_data` bytes, the file is
// left to FreeImage, whose reader lists none.
constexpr size_t many_image_data_chunks = size_t{1} << 16;
constexpr uint64_t shortest_average_image_data = 256;
// pHYs values from 2^31 on would not survive FreeImage's signed header field
// unchanged; such files are left to it.
constexpr uint32_t largest_phys_value = 0x7fffffff;

bool read_exactly(const byte_source& source, uint64_t offset, void* buffer, size_t count) {
  return source.read(source, offset, buffer, count) == count;
}

bool type_is(const uint8_t* header, const char* name) {
  return std::memcmp(header + 4, name, 4) == 0;
}

uint32_t chunk_crc(const uint8_t* type, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, type, 4), data, length));
}

// One chunk's place in the source.
struct chunk {
  uint8_t header[8];  // length and type
  uint32_t length;
  uint64_t data_offset;
  uint32_t stored_crc;
};

// The chunk whose header starts at `offset`, with its stored CRC; nothing
// when it does not fit in the source.
std::optional<chunk> chunk_at(const byte_source& source, uint64_t offset) {
  chunk found{};
  if (!read_exactly(source, offset, found.header, sizeof found.header)) return std::nullopt;
  found.length = big_endian32(found.header);
  if (found.length > largest_chunk_length) return std::nullopt;
  found.data_offset = offset + 8;
  if (found.data_offset + found.length + 4 > source.size) return std::nullopt;
  uint8_t crc[4];
  if (!read_exactly(source, found.data_offset + found.length, crc, sizeof crc)) return std::nullopt;
  found.stored_crc = big_endian32(crc);
  return found;
}

// A small chunk's data, its CRC checked.
bool read_small_chunk(const byte_source& source, const chunk& at, uint8_t* data) {
  return read_exactly(source, at.data_offset, data, at.length) &&
         chunk_crc(at.header + 4, data, at.length) == at.stored_crc;
}

bool takes_header(const uint8_t* ihdr, bool sixteen_bit_too, png_grey_layout& layout) {
  layout.width = big_endian32(ihdr);
  layout.height = big_endian32(ihdr + 4);
  const uint8_t bit_depth = ihdr[8], colour_type = ihdr[9], compression = ihdr[10],
                filter_method = ihdr[11], interlace = ihdr[12];
  layout.bit_depth = bit_depth;
  return layout.width >= 1 && layout.width <= largest_png_side && layout.height >= 1 &&
         layout.height <= largest_png_side &&
         (bit_depth == 8 || (sixteen_bit_too && bit_depth == 16)) && colour_type == 0 &&
         compression == 0 && filter_method == 0 && interlace == 0;
}

bool takes_resolution(const uint8_t* phys, png_grey_layout& layout) {
  const uint32_t x = big_endian32(phys), y = big_endian32(phys + 4);
  const uint8_t unit = phys[8];
  if (unit > 1 || x > largest_phys_value || y > largest_phys_value) return false;
  layout.resolution_in_metres = unit == 1;
  layout.dots_per_metre_x = x;
  layout.dots_per_metre_y = y;
  return true;
}

}  // namespace

std::optional<png_grey_layout> read_png_grey_layout(const byte_source& source,
                                                    bool sixteen_bit_too) {
  uint8_t signature[sizeof png_signature];
  if (!read_exactly(source, 0, signature, sizeof signature) ||
      std::memcmp(signature, png_signature, sizeof signature) != 0)
    return std::nullopt;

  png_grey_layout layout{};
  layout.resolution_in_metres = false;
  uint64_t offset = sizeof png_signature;
  std::optional<chunk> next = chunk_at(source, offset);
  uint8_t ihdr[ihdr_length];
  if (!next || !type_is(next->header, "IHDR") || next->length != ihdr_length ||
      !read_small_chunk(source, *next, ihdr) || !takes_header(ihdr, sixteen_bit_too, layout))
    return std::nullopt;

  bool seen_resolution = false;
  for (;;) {
    offset = next->data_offset + next->length + 4;
    next = chunk_at(source, offset);
    if (!next) return std::nullopt;
    if (type_is(next->header, "IDAT")) {
      // An empty IDAT is legal but never written; leaving it to libpng
      // spares proving how it treats one after the end of the stream.
      if (next->length == 0) return std::nullopt;
      layout.image_data.push_back({next->data_offset, next->length, next->stored_crc});
      layout.image_data_size += next->length;
      if (layout.image_data.size() > many_image_data_chunks &&
          layout.image_data.size() * shortest_average_image_data > layout.image_data_size)
        return std::nullopt;
    } else if (type_is(next->header, "pHYs")) {
      // Once image data has begun only more of it or IEND may follow.
      uint8_t phys[phys_length];
      if (!layout.image_data.empty() || seen_resolution || next->length != phys_length ||
          !read_small_chunk(source, *next, phys) || !takes_resolution(phys, layout))
        return std::nullopt;
      seen_resolution = true;
    } else if (type_is(next->header, "IEND")) {
      if (layout.image_data.empty() || next->length != 0 || chunk_crc(next->header + 4, next->header, 0) != next->stored_crc)
        return std::nullopt;
      // Bytes after IEND are never read by libpng; a file with them is left
      // to FreeImage rather than proven harmless.
      if (next->data_offset + 4 != source.size) return std::nullopt;
      break;
    } else {
      return std::nullopt;
    }
  }
  return layout;
}

bool gather_png_image_data(const byte_source& source, const png_grey_layout& layout, uint8_t* data) {
  static constexpr uint8_t idat[4] = {'I', 'D', 'A', 'T'};
  for (const png_data_span& span : layout.image_data) {
    if (!read_exactly(source, span.offset, data, span.length) ||
        chunk_crc(idat, data, span.length) != span.stored_crc)
      return false;
    data += span.length;
  }
  return true;
}
