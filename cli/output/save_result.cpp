#include "cli/output/save_result.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/console/messages.h"
#include "cli/format_registry/format_table.h"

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
    // The encoders are C or call C: a failure is returned, never thrown.
    try {
      file.pending.insert(file.pending.end(), data, data + bytes);
    } catch (const std::bad_alloc&) {
      file.error = ENOMEM;
      return 0;
    }
  }
  file.position += bytes;
  file.end = std::max(file.end, file.position);
  return count;
}

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  output_file& file = file_of(handle);
  if (size == 0 || !flush(file)) return 0;
  ssize_t got = 0;
  do {
    got = pread(file.descriptor, buffer, static_cast<size_t>(size) * count,
                static_cast<off_t>(file.position));
  } while (got < 0 && errno == EINTR);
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

}  // namespace

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

uint64_t worst_case_result_bytes(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t extra_bytes) {
  const uint64_t per_pixel = format_row_of(format).worst_bytes_per_pixel;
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
  if (sixteen_bit && !row.holds_grey16) {
    print_output_format_not_grey16(output_path, FreeImage_GetFormatFromFIF(format));
    return false;
  }
  return true;
}

bool check_output_size(FREE_IMAGE_FORMAT format, const char* output_path, unsigned width,
                       unsigned height) {
  const format_row& row = format_row_of(format);
  if (row.largest_side == 0) return true;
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
  FreeImageIO io{read_file, write_file, seek_file, tell_file};
  output_file file{descriptor, 0, 0, {}, 0, 0};
  try {
    file.pending.reserve(buffer_bytes);
  } catch (const std::bad_alloc&) {
    return {false, ENOMEM};
  }
  const tiff_save encoded = format == FIF_TIFF ? arithmetic.save_tiff(bitmap, &io, &file)
                            : FreeImage_SaveToHandle(format, bitmap, &io, &file, 0) != FALSE
                                ? tiff_save::written
                                : tiff_save::failed;
  const bool flushed = flush(file);
  // A write that failed says why first: memory may have run out after it.
  if (file.error == 0 && encoded == tiff_save::out_of_memory) file.error = ENOMEM;
  return {encoded == tiff_save::written && flushed && file.error == 0, file.error};
}
