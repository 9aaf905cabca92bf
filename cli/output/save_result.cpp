/*
 * Decides whether a greyscale result can be stored in the format the output name gives, bounds its
 * size in bytes, and encodes it onto an open descriptor. The checks and the bound rest on the
 * format's row in the format table. Each check prints its own reason, so a caller only has to stop
 * on false. The encoding step repeats none of them, so they must come first.
 */
#include "cli/output/save_result.h"

#include <cstdint>
#include <string>

#include "cli/console/messages.h"
#include "cli/format_registry/format_table.h"
#include "cli/output/descriptor_output.h"

namespace {

// Compares before adding, since the sum itself could wrap: UINT64_MAX - 1 plus 2 gives UINT64_MAX,
// not 0.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

uint64_t worst_case_result_bytes(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t extra_bytes) {
  const uint64_t per_pixel = format_row_of(format).worst_bytes_per_pixel;
  // Dividing first catches a product that would wrap round to a far too small bound.
  const uint64_t image = pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
  return saturating_add(image, extra_bytes);
}

bool check_output_format(const char* output_path, bool sixteen_bit) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
  const format_row& row = format_row_of(format);
  if (!row.writable) {
    print_unknown_output_format(output_path);
    return false;
  }
  if (!row.holds_grey8 || row.name_holds_no_grey8) {
    print_output_format_not_greyscale(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  if (row.writer_broken) {
    print_unreadable_writer(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  // Asked on top of the 8-bit test above, not instead of it.
  if (sixteen_bit && !row.holds_grey16) {
    print_output_format_not_grey16(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  return true;
}

bool check_output_size(FREE_IMAGE_FORMAT format, const char* output_path, unsigned width,
                       unsigned height) {
  const format_row& row = format_row_of(format);
  // A largest side of 0 marks a format without a size limit.
  if (row.largest_side == 0) return true;
  // Both bounds are inclusive: with 16 and 256, 256 x 256 passes, 257 x 257 and 64 x 32 do not.
  if (width == height && width >= row.smallest_side && width <= row.largest_side) return true;
  // What the writer itself prints and the save then reports, said before
  // the correction instead of after it.
  const std::string message = std::string(row.size_refusal) + ": width x height = " +
                              std::to_string(width) + " x " + std::to_string(height);
  print_library_message(format, message.c_str());
  print_save_failed(output_path, "the image could not be encoded");
  return false;
}

save_outcome write_result(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int descriptor,
                          const correction_arithmetic& arithmetic) {
  descriptor_output file = open_descriptor_output(descriptor, 0, false);
  return encode_onto(file, bitmap, format, arithmetic);
}
