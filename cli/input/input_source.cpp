#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <new>

#include "cli/input/input_source.h"
#include "correction/correction.h"

// The file in extents, each read from the descriptor once and never read
// again. An extent is shaped to the read that found its bytes missing. A
// read just where a kept extent ends (a decoder going through the file in
// order, even with other threads reading elsewhere in between) reads twice
// as many bytes as that extent holds, up to a mebibyte, so that a decoder
// asking for a few bytes at a time makes few system calls; a read
// elsewhere reads what it asked for, at least a kibibyte, so that a file
// whose few bytes lie far apart costs those bytes, not whole blocks around
// each. Only bytes read are kept, and never more than `cap` of them: a
// decoder walking a file padded far past its image (a sparse file larger
// than memory, say) finds the file ending where the cap is reached, while
// an image however scattered in its file is read whole. The extents sit
// packed in one region reserved, unusable, on the first read and made
// usable a page at a time as they fill it, so that the address space they
// take is taken before the loader's cap on it (see load_admitted) and
// releasing them gives the memory back to the system before the
// correction needs it. Only the extents read are listed, so a file
// claiming an absurd size costs nothing for it.
struct kept_extent {
  size_t at;    // in the region
  size_t held;  // bytes the descriptor gave for it
};

using extent_map = std::map<uint64_t, kept_extent>;  // by where each starts in the file

struct source_cache {
  // The longest extent read ahead, and the shortest read.
  static constexpr uint64_t longest_extent = uint64_t{1} << 20;
  static constexpr uint64_t shortest_extent = uint64_t{1} << 10;
  uint64_t size;  // of the file when it was opened
  // Where reads end: the size, or sooner once a read came back short (the
  // file was cut since it was opened) or the cap was reached.
  uint64_t end;
  uint64_t cap;  // most bytes kept
  extent_map extents;
  uint8_t* region = nullptr;
  size_t region_length = 0;
  uint64_t kept_bytes = 0;  // also where in the region the next extent goes
  bool released = false;  // after the decoder's read: nothing more is read
};

namespace {

size_t pread_fully(int descriptor, uint64_t offset, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(descriptor, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

uint64_t page_bytes() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

uint64_t whole_pages(uint64_t bytes) {
  const uint64_t page = page_bytes();
  return (bytes + page - 1) / page * page;
}

// An 8-bit image the run can correct is at most a quarter of its memory, so
// no decoder of one needs more of its file; the margin is for headers,
// metadata and the strip and tile tables.
uint64_t kept_cap(uint64_t size) {
  return std::min(size, run_memory_limit() / 4 + (uint64_t{16} << 20));
}

bool reserve_region(source_cache& cache) {
  if (cache.region != nullptr) return true;
  const uint64_t length = whole_pages(cache.cap);
  if (length == 0 || length > SIZE_MAX) return false;
  void* address = mmap(nullptr, static_cast<size_t>(length), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) return false;
  cache.region = static_cast<uint8_t*>(address);
  cache.region_length = static_cast<size_t>(length);
  return true;
}

// The extent that holds the byte at `at`, if one does.
const kept_extent* kept_at(const source_cache& cache, uint64_t at, uint64_t& start) {
  auto after = cache.extents.upper_bound(at);
  if (after == cache.extents.begin()) return nullptr;
  const auto& [from, extent] = *std::prev(after);
  if (at - from >= extent.held) return nullptr;
  start = from;
  return &extent;
}

// Where the first extent after `at` starts (the file's size if none does):
// a new extent stops there, so that no byte is read twice.
uint64_t next_kept_start(const source_cache& cache, uint64_t at) {
  const auto after = cache.extents.upper_bound(at);
  return after == cache.extents.end() ? cache.size : after->first;
}

// A new extent from `at` on, for a read that wants `wanted` bytes from
// there; nullptr when nothing can be kept, and then the source ends at `at`.
const kept_extent* read_extent(const input_source& source, uint64_t at, uint64_t wanted) {
  source_cache& cache = *source.kept;
  const auto give_up = [&]() -> const kept_extent* {
    cache.end = std::min(cache.end, at);
    return nullptr;
  };
  const auto after = cache.extents.upper_bound(at);
  const uint64_t next_start = after == cache.extents.end() ? cache.size : after->first;
  uint64_t ahead = source_cache::shortest_extent;
  if (after != cache.extents.begin()) {
    const auto& [from, before] = *std::prev(after);
    if (from + before.held == at) ahead = std::min(2 * before.held, source_cache::longest_extent);
  }
  const uint64_t length =
      std::min({std::max(std::min(wanted, source_cache::longest_extent), ahead), next_start - at,
                cache.end - at, cache.cap - cache.kept_bytes});
  if (length == 0 || !reserve_region(cache)) return give_up();
  const auto place = static_cast<size_t>(cache.kept_bytes);
  const uint64_t page = page_bytes();
  const size_t first_page = place / page * page;
  if (mprotect(cache.region + first_page, whole_pages(place + length) - first_page,
               PROT_READ | PROT_WRITE) != 0)
    return give_up();
  try {
    const auto placed = cache.extents.emplace(at, kept_extent{place, 0});
    // A file cut shorter since it was opened gives fewer bytes; the source
    // then ends there, so later reads agree with earlier ones and no later
    // extent is read past a hole.
    const size_t held =
        pread_fully(source.descriptor, at, cache.region + place, static_cast<size_t>(length));
    if (held < length) cache.end = std::min(cache.end, at + held);
    if (held == 0) {
      cache.extents.erase(placed.first);
      return nullptr;
    }
    placed.first->second.held = held;
    cache.kept_bytes += held;
    return &placed.first->second;
  } catch (const std::bad_alloc&) {
    return give_up();
  }
}

// Up to `room` bytes, but bytes not kept yet only while fewer than
// `wanted` are in.
size_t read_kept(const input_source& source, uint64_t offset, uint8_t* buffer, size_t wanted,
                 size_t room) {
  const source_cache& cache = *source.kept;
  if (cache.released) return 0;
  size_t done = 0;
  while (done < room && offset + done < cache.end) {
    const uint64_t at = offset + done;
    uint64_t start = at;
    const kept_extent* extent = kept_at(cache, at, start);
    if (extent == nullptr && done >= wanted) break;
    if (extent == nullptr) extent = read_extent(source, at, wanted - done);
    if (extent == nullptr || at >= cache.end) break;
    const uint64_t within = at - start;
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>({room - done, extent->held - within, cache.end - at}));
    std::memcpy(buffer + done, cache.region + extent->at + within, length);
    done += length;
  }
  return done;
}

// Nothing is kept of what is not a regular file (it is refused unread).
bool cache_for(int descriptor, source_cache*& cache) {
  cache = nullptr;
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const auto size = static_cast<uint64_t>(info.st_size);
  cache = new (std::nothrow) source_cache{size, size, kept_cap(size), {}};
  return cache != nullptr;
}

}  // namespace

input_source open_input(const char* path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer, possibly
  // for ever; what the descriptor is gets judged afterwards, from fstat.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    const int error = errno;
    // A directory or a device that this user may not read is still refused
    // for what it is: a descriptor that only names it is enough for fstat.
    const int named = open(path, O_PATH | O_CLOEXEC);
    struct stat info {};
    if (named >= 0 && fstat(named, &info) == 0 && !S_ISREG(info.st_mode))
      return {path, named, 0, nullptr, 0};
    if (named >= 0) close(named);
    return {path, -1, error, nullptr, 0};
  }
  // Left non-blocking, a read of a pipe or a device could come up short.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(descriptor);
    return {path, -1, error, nullptr, 0};
  }
  // A file whose reads could not be kept is not read at all: reading it
  // unkept would let a rewrite give the checks and the decoder different
  // bytes.
  source_cache* kept = nullptr;
  if (!cache_for(descriptor, kept)) {
    close(descriptor);
    return {path, -1, ENOMEM, nullptr, 0};
  }
  return {path, descriptor, 0, nullptr, 0, kept};
}

input_source patched_input(const patched_source& patched) {
  input_source view{patched.base.path, -1, 0, nullptr, 0};
  view.patched = &patched;
  return view;
}

namespace {

uint64_t patched_size(const patched_source& patched) {
  uint64_t size = patched.base_size;
  for (const source_patch& patch : patched.patches)
    size = std::max<uint64_t>(size, patch.at + patch.bytes.size());
  return size;
}

size_t read_patched(const patched_source& patched, uint64_t offset, uint8_t* buffer,
                    size_t count) {
  const uint64_t size = patched_size(patched);
  if (offset >= size) return 0;
  size_t length = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  if (offset < patched.base_size) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(length, patched.base_size - offset));
    const size_t got = read_source(patched.base, offset, buffer, wanted);
    // A base that ends sooner than it did ends the view there.
    if (got < wanted) length = got;
  }
  for (const source_patch& patch : patched.patches) {
    const uint64_t from = std::max<uint64_t>(offset, patch.at);
    const uint64_t to = std::min<uint64_t>(offset + length, patch.at + patch.bytes.size());
    if (from < to)
      std::memcpy(buffer + (from - offset), patch.bytes.data() + (from - patch.at), to - from);
  }
  return length;
}

}  // namespace

input_source memory_input(const uint8_t* bytes, size_t size) {
  return {"", -1, 0, bytes, size};
}

void close_input(input_source& source) {
  if (source.descriptor >= 0) close(source.descriptor);
  source.descriptor = -1;
  release_kept_blocks(source);
  delete source.kept;
  source.kept = nullptr;
}

uint64_t source_size(const input_source& source) {
  if (source.patched != nullptr) return patched_size(*source.patched);
  if (source.bytes != nullptr) return source.size;
  if (source.kept != nullptr) return source.kept->size;
  struct stat info {};
  if (source.descriptor < 0 || fstat(source.descriptor, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

size_t read_source(const input_source& source, uint64_t offset, void* buffer, size_t count) {
  if (source.patched != nullptr)
    return read_patched(*source.patched, offset, static_cast<uint8_t*>(buffer), count);
  if (source.bytes != nullptr) {
    if (offset >= source.size) return 0;
    const size_t length = std::min<uint64_t>(count, source.size - offset);
    std::memcpy(buffer, source.bytes + offset, length);
    return length;
  }
  if (source.descriptor < 0) return 0;
  if (source.kept != nullptr)
    return read_kept(source, offset, static_cast<uint8_t*>(buffer), count, count);
  return pread_fully(source.descriptor, offset, static_cast<uint8_t*>(buffer), count);
}

size_t read_source_ahead(const input_source& source, uint64_t offset, void* buffer, size_t count,
                         size_t room) {
  if (source.patched != nullptr || source.bytes != nullptr || source.descriptor < 0 ||
      source.kept == nullptr)
    return read_source(source, offset, buffer, room);
  return read_kept(source, offset, static_cast<uint8_t*>(buffer), std::min(count, room), room);
}

size_t copy_source(const input_source& source, uint64_t offset, void* buffer, size_t count) {
  if (source.kept == nullptr) return read_source(source, offset, buffer, count);
  source_cache& cache = *source.kept;
  if (cache.released || source.descriptor < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count && offset + done < cache.end) {
    const uint64_t at = offset + done;
    uint64_t start = at;
    const kept_extent* extent = kept_at(cache, at, start);
    size_t length = 0;
    if (extent != nullptr) {
      length = static_cast<size_t>(
          std::min<uint64_t>({count - done, extent->held - (at - start), cache.end - at}));
      std::memcpy(out + done, cache.region + extent->at + (at - start), length);
    } else {
      // Read as the kept extents are: a short read ends the source there
      // for every later read too, so that the copy and the reads after it
      // agree on where the file ends.
      const auto wanted = static_cast<size_t>(
          std::min<uint64_t>(count - done, std::min(next_kept_start(cache, at), cache.end) - at));
      length = pread_fully(source.descriptor, at, out + done, wanted);
      if (length < wanted) cache.end = std::min(cache.end, at + length);
    }
    done += length;
    if (length == 0) break;
  }
  return done;
}

void release_kept_blocks(const input_source& source) {
  if (source.kept == nullptr) return;
  source_cache& cache = *source.kept;
  cache.released = true;
  extent_map().swap(cache.extents);
  if (cache.region != nullptr) munmap(cache.region, cache.region_length);
  cache.region = nullptr;
  cache.region_length = 0;
  cache.kept_bytes = 0;
}

uint64_t source_bytes_kept(const input_source& source) {
  return source.kept != nullptr ? source.kept->kept_bytes : 0;
}

bool seek_source_position(uint64_t& position, uint64_t size, int64_t offset, int whence) {
  uint64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = position;
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return false;
  }
  constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (base > largest) return false;
  const auto start = static_cast<int64_t>(base);
  if ((offset < 0 && start < -offset) ||
      (offset > 0 && start > std::numeric_limits<int64_t>::max() - offset))
    return false;
  position = static_cast<uint64_t>(start + offset);
  return true;
}
