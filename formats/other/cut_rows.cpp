/*
 * Replays the run codes without decoding pixels, counting rows until width times height pixels are
 * done. It reads from the current position, so the file must stand at its start.
 */
#include "formats/other/cut_rows.h"

#include <cstdint>

#include "formats/shared/byte_order.h"

bool cut_rows_within_height(std::FILE* file) {
  unsigned char header[8];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  const unsigned width = little_endian16(header);
  const unsigned height = little_endian16(header + 2);
  const uint64_t pixels = uint64_t{width} * height;
  // The same walk as the reader's: `column` within the row, `rows_done`
  // rows above the bottom one it started at.
  uint64_t done = 0;
  unsigned column = 0, rows_done = 0;
  while (done < pixels) {
    int count = std::getc(file);
    if (count == EOF) return true;
    if (count == 0) {
      column = 0;
      ++rows_done;
      std::getc(file);
      std::getc(file);
      continue;
    }
    // 0x85 repeats one byte five times; 0x05 precedes five literal bytes.
    const bool run = (count & 0x80) != 0;
    count &= 0x7F;
    if (column + count > width) return true;
    // With height 1, a 0 code and then a run fails here.
    if (rows_done >= height) return false;
    if (std::fseek(file, run ? 1 : count, SEEK_CUR) != 0) return true;
    column += count;
    done += count;
  }
  return true;
}
