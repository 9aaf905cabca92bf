#include "formats/tiff/checks/tiff_mend.h"

#include <algorithm>
#include <array>

#include "cli/input/source_file.h"
#include "formats/shared/byte_order.h"
#include "formats/tiff/checks/tiff_from_file.h"
#include "formats/tiff/checks/tiff_iptc.h"
#include "formats/tiff/checks/tiff_samples.h"

namespace {

struct needs {
  bool samples;  // add SamplesPerPixel = 1
  bool iptc;     // leave the IPTC entry out
  bool any() const { return samples || iptc; }
};

needs directory_needs(TIFF* tiff) {
  return {tiff_lacks_samples_per_pixel(tiff), !tiff_iptc_read_within(tiff)};
}

// The first directory of the main chain that needs a mend, by its index,
// with what it needs; -1 for none (or a file libtiff cannot read).
int first_in_need(std::FILE* file, needs& found) {
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return -1;
  int index = 0, in_need = -1;
  do {
    found = directory_needs(tiff);
    if (found.any()) {
      in_need = index;
      break;
    }
    ++index;
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return in_need;
}

// Reads the file's numbers in its own byte order, and writes them so.
struct tiff_bytes {
  const input_source& source;
  uint64_t size;
  bool big_endian;
  bool big_tiff;

  bool holds(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
  std::vector<uint8_t> bytes_at(uint64_t at, size_t count) const {
    std::vector<uint8_t> bytes(count, 0);
    read_source(source, at, bytes.data(), count);
    return bytes;
  }
  uint64_t get(uint64_t at, int count) const {
    const std::vector<uint8_t> bytes = bytes_at(at, static_cast<size_t>(count));
    return number_in_order(bytes.data(), count, big_endian);
  }
  void put(std::vector<uint8_t>& out, uint64_t at, uint64_t value, int count) const {
    for (int i = 0; i < count; ++i) {
      const int shift = 8 * (big_endian ? count - 1 - i : i);
      out[at + i] = static_cast<uint8_t>(value >> shift);
    }
  }
  int offset_size() const { return big_tiff ? 8 : 4; }
  int count_size() const { return big_tiff ? 8 : 2; }
  int entry_size() const { return big_tiff ? 20 : 12; }
};

// Appends a copy of the directory at `index` of the main chain with what
// `wanted` asks, and points the chain to the copy: two patches, the copy
// and the offset that pointed to the directory.
bool mend_directory(patched_source& patched, int index, needs wanted) {
  const input_source view = patched_input(patched);
  const uint64_t size = source_size(view);
  if (size < 16) return false;
  tiff_bytes file{view, size, false, false};
  file.big_endian = file.get(0, 1) == 'M';
  const uint64_t version = file.get(2, 2);
  if (version == 43) file.big_tiff = true;
  else if (version != 42) return false;
  uint64_t pointer_at = file.big_tiff ? 8 : 4;
  uint64_t directory = 0;
  for (int k = 0;; ++k) {
    if (!file.holds(pointer_at, file.offset_size())) return false;
    directory = file.get(pointer_at, file.offset_size());
    if (!file.holds(directory, file.count_size())) return false;
    const uint64_t count = file.get(directory, file.count_size());
    const uint64_t entries_at = directory + file.count_size();
    if (count > 0xFFFF || !file.holds(entries_at, count * file.entry_size() + file.offset_size()))
      return false;
    if (k == index) break;
    pointer_at = entries_at + count * file.entry_size();
  }
  const uint64_t count = file.get(directory, file.count_size());
  const uint64_t entries_at = directory + file.count_size();
  const int entry = file.entry_size();
  std::vector<std::vector<uint8_t>> kept;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = entries_at + i * entry;
    if (wanted.iptc && file.get(at, 2) == TIFFTAG_RICHTIFFIPTC) continue;
    kept.push_back(file.bytes_at(at, static_cast<size_t>(entry)));
  }
  if (wanted.samples) {
    // SHORT, one value, 1: the value left-justified in the entry's field.
    std::vector<uint8_t> samples(entry, 0);
    file.put(samples, 0, TIFFTAG_SAMPLESPERPIXEL, 2);
    file.put(samples, 2, TIFF_SHORT, 2);
    file.put(samples, 4, 1, file.big_tiff ? 8 : 4);
    file.put(samples, file.big_tiff ? 12 : 8, 1, 2);
    // Before the first entry of a larger tag, as the entries are in order.
    size_t place = 0;
    while (place < kept.size()) {
      const std::vector<uint8_t>& e = kept[place];
      const uint64_t tag = number_in_order(e.data(), 2, file.big_endian);
      if (tag > TIFFTAG_SAMPLESPERPIXEL) break;
      ++place;
    }
    kept.insert(kept.begin() + static_cast<long>(place), samples);
  }
  const uint64_t next = file.get(entries_at + count * entry, file.offset_size());
  const size_t pad = size % 2;  // directories start on a word
  const uint64_t copy_at = size + pad;
  const size_t copy_length = file.count_size() + kept.size() * entry + file.offset_size();
  if (!file.big_tiff && copy_at + copy_length > 0xFFFFFFFFu) return false;
  std::vector<uint8_t> copy(pad + copy_length, 0);
  file.put(copy, pad, kept.size(), file.count_size());
  for (size_t i = 0; i < kept.size(); ++i)
    std::copy(kept[i].begin(), kept[i].end(),
              copy.begin() + static_cast<long>(pad + file.count_size() + i * entry));
  file.put(copy, pad + file.count_size() + kept.size() * entry, next, file.offset_size());
  std::vector<uint8_t> pointer(static_cast<size_t>(file.offset_size()), 0);
  file.put(pointer, 0, copy_at, file.offset_size());
  patched.patches.push_back({size, std::move(copy)});
  patched.patches.push_back({pointer_at, std::move(pointer)});
  return true;
}

}  // namespace

bool tiff_needs_mend(std::FILE* file) {
  needs found{};
  return first_in_need(file, found) >= 0;
}

bool mend_tiff(patched_source& patched) {
  // Each pass mends the first directory in need, so a chain of N needs N.
  int mended = -1;
  for (int pass = 0; pass < 4096; ++pass) {
    const input_source view = patched_input(patched);
    std::FILE* file = open_source_file(view);
    if (file == nullptr) return false;
    needs found{};
    const int index = first_in_need(file, found);
    std::fclose(file);
    if (index < 0) return true;
    // A directory still in need after its mend cannot be mended so.
    if (index <= mended || !mend_directory(patched, index, found)) return false;
    mended = index;
  }
  return false;
}

bool mend_tiff(std::vector<uint8_t>& bytes) {
  patched_source patched{memory_input(bytes.data(), bytes.size()), bytes.size(), {}};
  if (!mend_tiff(patched)) return false;
  const input_source view = patched_input(patched);
  std::vector<uint8_t> mended(static_cast<size_t>(source_size(view)));
  mended.resize(read_source(view, 0, mended.data(), mended.size()));
  bytes.swap(mended);
  return true;
}
