#include "cli/output/page_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "cli/output/descriptor_output.h"

namespace {

// A page's writer makes one directory; a chain longer than this is no
// file of its making.
constexpr unsigned most_directories_a_page = 16;

// The TIFF fields that say where a page's pixels lie, and their types.
constexpr uint32_t strip_offsets_tag = 273;
constexpr uint32_t strip_byte_counts_tag = 279;
constexpr uint32_t tile_offsets_tag = 324;
constexpr uint32_t tile_byte_counts_tag = 325;
constexpr uint32_t short_type = 3;
constexpr uint32_t long_type = 4;

bool read_exactly(int descriptor, uint8_t* bytes, size_t count, uint64_t offset, int& error) {
  while (count > 0) {
    const ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      return false;
    }
    bytes += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool write_exactly(int descriptor, const uint8_t* bytes, size_t count, uint64_t offset,
                   int& error) {
  while (count > 0) {
    const ssize_t written = pwrite(descriptor, bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

uint32_t number_at(const uint8_t* bytes, size_t count, bool big_endian) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i)
    value |= uint32_t{bytes[big_endian ? count - 1 - i : i]} << (8 * i);
  return value;
}

void put_number(uint8_t* bytes, uint32_t value, bool big_endian) {
  for (size_t i = 0; i < 4; ++i)
    bytes[big_endian ? 3 - i : i] = static_cast<uint8_t>(value >> (8 * i));
}

struct page_header {
  bool classic_tiff;
  bool big_endian;
  uint32_t first_directory;
};

page_header header_of(const uint8_t (&header)[tiff_header_bytes]) {
  const bool little = header[0] == 'I' && header[1] == 'I';
  const bool big = header[0] == 'M' && header[1] == 'M';
  return {(little || big) && number_at(header + 2, 2, big) == 42, big, number_at(header + 4, 4, big)};
}

// The bytes of the page, [start, end) of the file, that its writer placed;
// FreeImage's writer carries on when libtiff refuses a strip (past the
// 4 GiB its offsets reach, above all), and leaves a directory whose strips
// are empty.
struct page_span {
  int descriptor;
  bool big_endian;
  uint64_t start;
  uint64_t end;
};

bool read_numbers(const page_span& page, const uint8_t* entry, std::vector<uint32_t>& values,
                  int& error) {
  const uint32_t type = number_at(entry + 2, 2, page.big_endian);
  const uint32_t count = number_at(entry + 4, 4, page.big_endian);
  if ((type != short_type && type != long_type) || count == 0) return false;
  const size_t size = type == short_type ? 2 : 4;
  const uint64_t bytes = uint64_t{count} * size;
  std::vector<uint8_t> raw(bytes);
  if (bytes <= 4) {
    std::memcpy(raw.data(), entry + 8, bytes);
  } else {
    const uint32_t at = number_at(entry + 8, 4, page.big_endian);
    if (at < page.start || at + bytes > page.end ||
        !read_exactly(page.descriptor, raw.data(), bytes, at, error))
      return false;
  }
  values.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    values[i] = number_at(raw.data() + i * size, size, page.big_endian);
  return true;
}

// Whether every strip or tile of the directory whose entries these are
// has bytes, all within the page.
bool strips_within(const page_span& page, const std::vector<uint8_t>& entries, int& error) {
  std::vector<uint32_t> offsets, counts;
  bool has_offsets = false, has_counts = false;
  for (size_t at = 0; at + 12 <= entries.size(); at += 12) {
    const uint32_t tag = number_at(entries.data() + at, 2, page.big_endian);
    if (tag == strip_offsets_tag || tag == tile_offsets_tag) {
      if (has_offsets || !read_numbers(page, entries.data() + at, offsets, error)) return false;
      has_offsets = true;
    }
    if (tag == strip_byte_counts_tag || tag == tile_byte_counts_tag) {
      if (has_counts || !read_numbers(page, entries.data() + at, counts, error)) return false;
      has_counts = true;
    }
  }
  if (!has_offsets || !has_counts || offsets.size() != counts.size()) return false;
  for (size_t i = 0; i < offsets.size(); ++i)
    if (counts[i] == 0 || offsets[i] < page.start || offsets[i] + uint64_t{counts[i]} > page.end)
      return false;
  return true;
}

// Where the next-directory offset of the page's last directory lies, found
// by following the page's chain from its first directory, each directory
// and its strips within the page; 0 where the page is no whole page.
uint64_t last_link_of(const page_span& page, uint32_t directory, int& error) {
  for (unsigned walked = 0; walked < most_directories_a_page; ++walked) {
    uint8_t count[2];
    if (directory < page.start || directory + uint64_t{2} > page.end ||
        !read_exactly(page.descriptor, count, 2, directory, error))
      return 0;
    const uint64_t entries_bytes = 12 * uint64_t{number_at(count, 2, page.big_endian)};
    const uint64_t link = directory + 2 + entries_bytes;
    std::vector<uint8_t> entries(entries_bytes + 4);
    if (link + 4 > page.end ||
        !read_exactly(page.descriptor, entries.data(), entries.size(), directory + 2, error) ||
        !strips_within(page, entries, error))
      return 0;
    directory = number_at(entries.data() + entries_bytes, 4, page.big_endian);
    if (directory == 0) return link;
  }
  return 0;
}

// Whether a page of `bitmap`'s pixel bytes from `start` on may reach past
// the 4 GiB a TIFF's offsets can reach: why a page's writer gave up there.
bool may_pass_tiff_reach(FIBITMAP* bitmap, uint64_t start) {
  const uint64_t bytes = uint64_t{FreeImage_GetWidth(bitmap)} * FreeImage_GetHeight(bitmap) *
                         (FreeImage_GetBPP(bitmap) / 8);
  return start + bytes >= uint64_t{1} << 32;
}

}  // namespace

page_output begin_pages(int descriptor) { return {descriptor, 0, 0, false, 0}; }

save_outcome write_page(page_output& output, FIBITMAP* page,
                        const correction_arithmetic& arithmetic) {
  const bool first = output.pages == 0;
  descriptor_output file = open_descriptor_output(output.descriptor, output.end, !first);
  const save_outcome written = encode_onto(file, page, FIF_TIFF, arithmetic);
  const int gave_up = may_pass_tiff_reach(page, output.end) ? EFBIG : 0;
  if (!written.saved) return {false, written.error != 0 ? written.error : gave_up};
  const page_header header = header_of(file.header);
  if (!header.classic_tiff || (!first && header.big_endian != output.big_endian))
    return {false, 0};
  int error = 0;
  uint64_t link = 0;
  // Memory for the directory's offsets may run out; C++ throws only here.
  try {
    const page_span span{output.descriptor, header.big_endian,
                         first ? tiff_header_bytes : output.end, file.end};
    link = last_link_of(span, header.first_directory, error);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (link == 0) return {false, error != 0 ? error : gave_up};
  if (!first) {
    uint8_t offset[4];
    put_number(offset, header.first_directory, output.big_endian);
    if (!write_exactly(output.descriptor, offset, 4, output.last_link, error))
      return {false, error};
  }
  output.end = file.end;
  output.last_link = link;
  output.big_endian = header.big_endian;
  ++output.pages;
  return {true, 0};
}

save_outcome finish_pages(page_output& output) { return {output.pages > 0, 0}; }
