#include "cli/output/save_result.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/messages.h"

namespace {

// A write position of its own over the descriptor, and a buffer that
// collects the encoder's many small writes into few large ones.
struct output_file {
  int descriptor;
  uint64_t position;
  uint64_t end;  // the file's size as written so far
  std::vector<uint8_t> pending;
  uint64_t pending_start;
  int error;  // the first failure; the encoder only learns that a write came up short
};

constexpr size_t buffer_bytes = size_t{1} << 20;

output_file& file_of(fi_handle handle) { return *static_cast<output_file*>(handle); }

bool write_at(output_file& file, const uint8_t* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t written = pwrite(file.descriptor, bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (file.error == 0) file.error = written < 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool flush(output_file& file) {
  const bool written =
      file.pending.empty() ||
      write_at(file, file.pending.data(), file.pending.size(), file.pending_start);
  file.pending.clear();
  return written;
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  output_file& file = file_of(handle);
  if (file.error != 0 || size == 0) return 0;
  const size_t bytes = static_cast<size_t>(size) * count;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const bool follows = file.pending_start + file.pending.size() == file.position;
  if (!file.pending.empty() && (!follows || file.pending.size() + bytes > buffer_bytes) &&
      !flush(file))
    return 0;
  if (bytes >= buffer_bytes) {
    if (!write_at(file, data, bytes, file.position)) return 0;
  } else {
    if (file.pending.empty()) file.pending_start = file.position;
    file.pending.insert(file.pending.end(), data, data + bytes);
  }
  file.position += bytes;
  file.end = std::max(file.end, file.position);
  return count;
}

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  output_file& file = file_of(handle);
  if (size == 0 || !flush(file)) return 0;
  const ssize_t got = pread(file.descriptor, buffer, static_cast<size_t>(size) * count,
                            static_cast<off_t>(file.position));
  if (got <= 0) return 0;
  file.position += static_cast<uint64_t>(got);
  return static_cast<unsigned>(static_cast<size_t>(got) / size);
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
  output_file& file = file_of(handle);
  const int64_t base = origin == SEEK_CUR   ? static_cast<int64_t>(file.position)
                       : origin == SEEK_END ? static_cast<int64_t>(file.end)
                                            : 0;
  if (base + offset < 0) return -1;
  file.position = static_cast<uint64_t>(base + offset);
  return 0;
}

long DLL_CALLCONV tell_file(fi_handle handle) {
  return static_cast<long>(file_of(handle).position);
}

// Writers of Debian 12's FreeImage that cannot make a file anyone reads,
// each shown by a test: the PSD writer reports success but writes a file
// that neither FreeImage nor ImageMagick can read back, and the JPEG XR
// writer fails on every 8-bit greyscale image, after the whole correction.
bool writes_unreadable_files(FREE_IMAGE_FORMAT format) {
  return format == FIF_PSD || format == FIF_JXR;
}

// ICO's writer takes square images of 16 to 256 pixels a side only.
constexpr unsigned smallest_icon_side = 16;
constexpr unsigned largest_icon_side = 256;

}  // namespace

namespace {

// Bytes a pixel can take at worst in a format's result, where that is known
// from how FreeImage and our TIFF writer code it.
struct worst_case_size {
  FREE_IMAGE_FORMAT format;
  uint64_t bytes_per_pixel;
};

constexpr worst_case_size worst_case_sizes[] = {
    // Rows padded to 4 bytes.
    {FIF_BMP, 4},
    // LZW codes of at most 12 bits, in strips of many rows.
    {FIF_TIFF, 4},
    {FIF_GIF, 4},
    // A filter byte per row, and stored deflate blocks at worst.
    {FIF_PNG, 4},
    // Uncompressed.
    {FIF_TARGA, 2},
    {FIF_PGMRAW, 2},
    // Up to three digits and a separator, with line ends.
    {FIF_PGM, 8},
    // Two characters a pixel, quoted row by row.
    {FIF_XPM, 8},
    // The image and its mask, each row padded to 4 bytes.
    {FIF_ICO, 8},
};

// Other coders (JPEG, JPEG 2000, WebP, ...) are held to what a block coder
// can do at worst on a one-pixel-wide image: JPEG's Huffman codes of a
// block of noise, byte-stuffed, paid for 8 pixels, take about 54 bytes each.
constexpr uint64_t any_coder_bytes_per_pixel = 64;

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

uint64_t worst_case_result_bytes(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t extra_bytes) {
  uint64_t per_pixel = any_coder_bytes_per_pixel;
  for (const worst_case_size& row : worst_case_sizes)
    if (row.format == format) per_pixel = row.bytes_per_pixel;
  const uint64_t image = pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
  return saturating_add(image, extra_bytes);
}

bool check_output_format(const char* output_path) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) {
    print_unknown_output_format(output_path);
    return false;
  }
  if (!FreeImage_FIFSupportsExportType(format, FIT_BITMAP) ||
      !FreeImage_FIFSupportsExportBPP(format, 8)) {
    print_output_format_not_greyscale(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  if (writes_unreadable_files(format)) {
    print_unreadable_writer(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  return true;
}

bool check_output_size(const char* output_path, unsigned width, unsigned height) {
  if (FreeImage_GetFIFFromFilename(output_path) != FIF_ICO) return true;
  if (width == height && width >= smallest_icon_side && width <= largest_icon_side) return true;
  // What the writer itself prints and the save then reports, said before
  // the correction instead of after it.
  const std::string message = "Unsupported icon size: width x height = " +
                              std::to_string(width) + " x " + std::to_string(height);
  print_library_message(FIF_ICO, message.c_str());
  print_save_failed(output_path, "the image could not be encoded");
  return false;
}

save_outcome write_result(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int descriptor,
                          const correction_arithmetic& arithmetic) {
  FreeImageIO io{read_file, write_file, seek_file, tell_file};
  output_file file{descriptor, 0, 0, {}, 0, 0};
  file.pending.reserve(buffer_bytes);
  const bool encoded = format == FIF_TIFF
                           ? arithmetic.save_tiff(bitmap, &io, &file)
                           : FreeImage_SaveToHandle(format, bitmap, &io, &file, 0) != FALSE;
  const bool flushed = flush(file);
  return {encoded && flushed && file.error == 0, file.error};
}
