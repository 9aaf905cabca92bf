/*
 * Steps through the packets of a run-length encoded image by their headers alone, seeking over the
 * pixel data and counting the pixels covered. The tests on the header's numbers come first, as the
 * walk starts from the offset they settle.
 */
#include "formats/targa/targa_runs.h"

#include <cstdint>

#include "formats/shared/byte_order.h"

bool targa_runs_sound(std::FILE* file) {
  unsigned char header[18];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  const unsigned image_type = header[2];
  if (image_type != 9 && image_type != 10 && image_type != 11) return true;
  const unsigned id_length = header[0];
  const unsigned map_entries = little_endian16(header + 5);
  const unsigned map_entry_bits = header[7];
  const unsigned width = little_endian16(header + 12);
  const unsigned height = little_endian16(header + 14);
  const unsigned pixel_bytes = (header[16] + 7u) / 8u;
  const long map_bytes =
      header[1] != 0 ? static_cast<long>(map_entries) * ((map_entry_bits + 7) / 8) : 0;
  if (std::fseek(file, static_cast<long>(id_length) + map_bytes, SEEK_CUR) != 0) return true;
  const long pixels_at = std::ftell(file);
  if (std::fseek(file, 0, SEEK_END) != 0) return true;
  const long size = std::ftell(file);
  // Rules out a zero height before the division below.
  if (height == 0 || pixels_at < 0) return true;
  if (size < pixels_at || std::fseek(file, pixels_at, SEEK_SET) != 0) return false;
  if (static_cast<unsigned long>(size - pixels_at) / height < pixel_bytes) return false;
  const uint64_t pixels = uint64_t{width} * height;
  uint64_t done = 0;
  while (done < pixels) {
    const int packet = std::getc(file);
    if (packet == EOF) return false;
    const unsigned count = (packet & 0x7F) + 1u;
    if (done + count > pixels) return false;
    // 0x83 covers 4 pixels with one stored pixel; 0x03 covers 4 with four stored.
    const long skipped =
        (packet & 0x80) != 0 ? pixel_bytes : static_cast<long>(count) * pixel_bytes;
    if (std::fseek(file, skipped, SEEK_CUR) != 0) return false;
    done += count;
  }
  // Seeking past the end of a file can succeed, so a last packet cut short shows only in the final
  // position.
  return std::ftell(file) <= size;
}
