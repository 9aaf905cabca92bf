/*
 * Serves FreeImage's read, write, seek and tell callbacks with pread and pwrite, so the position
 * lives in the descriptor_output and not in the kernel's file offset. encode_onto runs an encoder
 * against these callbacks. Writes that follow one another collect in the pending buffer; a jump, a
 * full buffer, a read or the end of the encoding sends them out. The first failed write stays in
 * the error field and makes later writes return 0.
 */
#include "cli/output/descriptor_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr size_t buffer_bytes = size_t{1} << 20;

descriptor_output& file_of(fi_handle handle) { return *static_cast<descriptor_output*>(handle); }

bool write_at(descriptor_output& file, const uint8_t* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t written = pwrite(file.descriptor, bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so it is recorded as EIO; an earlier error is kept.
      if (file.error == 0) file.error = written < 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool flush(descriptor_output& file) {
  const bool written =
      file.pending.empty() ||
      write_at(file, file.pending.data(), file.pending.size(), file.pending_start);
  // Cleared after a failure too, so a later flush of the empty buffer succeeds; the failure then
  // survives only in the error field.
  file.pending.clear();
  return written;
}

// Keeps a copy of the bytes that land in the header; returns how many of
// them went there only.
size_t take_header_bytes(descriptor_output& file, const uint8_t* data, size_t bytes) {
  if (file.position >= tiff_header_bytes) return 0;
  // At position 4 with 10 bytes, min(10, 8 - 4) = 4 bytes belong to the header; if it is held, the
  // other 6 go on to the file from offset 8.
  const size_t in_header = std::min(bytes, tiff_header_bytes - static_cast<size_t>(file.position));
  std::memcpy(file.header + file.position, data, in_header);
  if (!file.header_held) return 0;
  file.position += in_header;
  return in_header;
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  descriptor_output& file = file_of(handle);
  if (file.error != 0 || size == 0) return 0;
  size_t bytes = static_cast<size_t>(size) * count;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const size_t held = take_header_bytes(file, data, bytes);
  data += held;
  bytes -= held;
  // Seeking does not flush, so a jump shows up here, as a position that is no longer the end of
  // the pending bytes.
  const bool follows = file.pending_start + file.pending.size() == file.position;
  if (!file.pending.empty() && (!follows || file.pending.size() + bytes > buffer_bytes) &&
      !flush(file))
    return 0;
  // A block this large skips the buffer. Anything pending was flushed just above, as the sum
  // passed the limit, so the order of writes holds.
  if (bytes >= buffer_bytes) {
    if (!write_at(file, data, bytes, file.position)) return 0;
  } else if (bytes > 0) {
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
  descriptor_output& file = file_of(handle);
  // Pending bytes must reach the descriptor first, or pread would return stale data for them.
  if (size == 0 || !flush(file)) return 0;
  auto* into = static_cast<uint8_t*>(buffer);
  size_t wanted = static_cast<size_t>(size) * count;
  size_t got = 0;
  if (file.header_held && file.position < tiff_header_bytes) {
    got = std::min(wanted, tiff_header_bytes - static_cast<size_t>(file.position));
    std::memcpy(into, file.header + file.position, got);
    file.position += got;
    wanted -= got;
  }
  ssize_t read = 0;
  if (wanted > 0) {
    do {
      read = pread(file.descriptor, into + got, wanted, static_cast<off_t>(file.position));
    } while (read < 0 && errno == EINTR);
  }
  if (read > 0) {
    file.position += static_cast<uint64_t>(read);
    got += static_cast<size_t>(read);
  }
  // Counts whole items as fread does: 10 bytes at size 4 give 2.
  return static_cast<unsigned>(got / size);
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
  descriptor_output& file = file_of(handle);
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

descriptor_output open_descriptor_output(int descriptor, uint64_t end, bool header_held) {
  return {descriptor, 0, end, {}, 0, 0, header_held, {}};
}

save_outcome encode_onto(descriptor_output& file, FIBITMAP* bitmap, FREE_IMAGE_FORMAT format,
                         const correction_arithmetic& arithmetic) {
  FreeImageIO io{read_file, write_file, seek_file, tell_file};
  try {
    // write_file flushes before the buffer would pass this size, so one reservation lasts for the
    // whole encoding.
    file.pending.reserve(buffer_bytes);
  } catch (const std::bad_alloc&) {
    return {false, ENOMEM};
  }
  const tiff_save encoded = format == FIF_TIFF ? arithmetic.save_tiff(bitmap, &io, &file)
                            : FreeImage_SaveToHandle(format, bitmap, &io, &file, 0) != FALSE
                                ? tiff_save::written
                                : tiff_save::failed;
  // The encoder's last small writes are still pending when it returns, so success cannot be judged
  // before this.
  const bool flushed = flush(file);
  // A write that failed says why first: memory may have run out after it.
  if (file.error == 0 && encoded == tiff_save::out_of_memory) file.error = ENOMEM;
  return {encoded == tiff_save::written && flushed && file.error == 0, file.error};
}
