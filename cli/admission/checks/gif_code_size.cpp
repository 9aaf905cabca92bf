#include "cli/admission/checks/gif_code_size.h"

namespace {

bool skip(std::FILE* file, long count) { return std::fseek(file, count, SEEK_CUR) == 0; }

// A chain of data sub-blocks: length bytes, each followed by that many
// bytes, up to a zero length. False at the end of the file.
bool skip_sub_blocks(std::FILE* file) {
  for (;;) {
    const int length = std::getc(file);
    if (length == EOF) return false;
    if (length == 0) return true;
    if (!skip(file, length)) return false;
  }
}

// The size of the colour table that `flags` announces, in bytes.
long colour_table_bytes(int flags) { return (flags & 0x80) != 0 ? 3L << ((flags & 7) + 1) : 0; }

}  // namespace

bool gif_code_sizes_valid(std::FILE* file) {
  unsigned char header[13];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  if (!skip(file, colour_table_bytes(header[10]))) return true;
  for (;;) {
    const int block = std::getc(file);
    if (block == 0x21) {  // extension: its label, then its sub-blocks
      if (std::getc(file) == EOF || !skip_sub_blocks(file)) return true;
    } else if (block == 0x2C) {  // image: descriptor, colour table, code size, data
      unsigned char descriptor[9];
      if (std::fread(descriptor, 1, sizeof descriptor, file) != sizeof descriptor) return true;
      if (!skip(file, colour_table_bytes(descriptor[8]))) return true;
      const int code_size = std::getc(file);
      if (code_size == EOF) return true;
      if (code_size < 1 || code_size > 11) return false;
      if (!skip_sub_blocks(file)) return true;
    } else {  // the trailer, the end of the file or a block unknown to GIF
      return true;
    }
  }
}
