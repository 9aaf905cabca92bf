#include "cli/input/block_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "cli/input/descriptor_read.h"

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
// usable in steps as they fill it (each step at least what is usable
// already, and a mebibyte: a change of protection stalls every thread's
// page faults, and a page made usable costs no memory until it is written),
// so that the address space they take is taken before the loader's cap on
// it (see load_admitted) and
// releasing them gives the memory back to the system before the
// correction needs it. The room of extents let go one by one (a stack's
// pages, release_extents_read) goes to the extents read after them. Only
// the extents read are listed, so a file claiming an absurd size costs
// nothing for it.
struct kept_extent {
  size_t at;    // in the region
  size_t held;  // bytes the descriptor gave for it
  // Kept until the whole cache is released (see keep_until_closed).
  bool lasting = false;
  // Let go on its own (release_extents_read): its bytes are no longer
  // kept, and a read of them gives none, as after release_cache.
  bool released = false;
};

using free_spans = std::map<size_t, size_t>;  // room in the region let go: where, how long

using extent_map = std::map<uint64_t, kept_extent>;  // by where each starts in the file

struct source_cache {
  uint64_t size;  // of the file when it was opened
  // Where reads end: the size, or sooner once a read came back short (the
  // file was cut since it was opened) or the cap was reached.
  uint64_t end;
  uint64_t cap;  // most bytes kept
  extent_map extents;
  uint8_t* region = nullptr;
  size_t region_length = 0;
  uint64_t kept_bytes = 0;  // held by extents not let go
  size_t next_place = 0;    // in the region, past every extent placed so far
  free_spans spans;         // room below next_place that released extents left
  bool released_read = false;  // a read reached bytes let go
  size_t usable_bytes = 0;  // of the region, from its start: readable and writable
  bool released = false;  // after the decoder's read: nothing more is read
  // Held by each call from outside: a read may read an extent and list it.
  std::mutex lock;
};

namespace {

uint64_t page_bytes() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

uint64_t whole_pages(uint64_t bytes) {
  const uint64_t page = page_bytes();
  return (bytes + page - 1) / page * page;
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

// Room for `length` bytes in the region: the first span let go that holds
// them, else past every extent (shortened to the largest span where that
// has no room left). Gives the place and shortens `length` to what fits;
// false when no room is left at all.
bool find_room(source_cache& cache, uint64_t& length, size_t& place) {
  if (cache.next_place + length <= cache.region_length) {
    place = cache.next_place;
    for (const auto& [at, room] : cache.spans)
      if (room >= length) {
        place = at;
        break;
      }
    return true;
  }
  size_t largest_at = 0;
  size_t largest = cache.region_length - cache.next_place;
  if (largest > 0) largest_at = cache.next_place;
  for (const auto& [at, room] : cache.spans)
    if (room > largest) largest_at = at, largest = room;
  if (largest == 0) return false;
  length = std::min<uint64_t>(length, largest);
  place = largest_at;
  return true;
}

void take_room(source_cache& cache, size_t place, size_t length) {
  if (place >= cache.next_place) {
    cache.next_place = place + length;
    return;
  }
  const auto span = cache.spans.find(place);
  const size_t room = span->second;
  cache.spans.erase(span);
  if (room > length) cache.spans.emplace(place + length, room - length);
}

// Gives the room of an extent back: its whole pages to the system at once,
// the room to later extents; neighbouring spans are merged.
void give_room(source_cache& cache, size_t place, size_t length) {
  const uint64_t first_page = whole_pages(place);
  const uint64_t end_page = (place + length) / page_bytes() * page_bytes();
  if (end_page > first_page)
    madvise(cache.region + first_page, static_cast<size_t>(end_page - first_page),
            MADV_DONTNEED);
  auto after = cache.spans.lower_bound(place);
  if (after != cache.spans.end() && after->first == place + length) {
    length += after->second;
    after = cache.spans.erase(after);
  }
  if (after != cache.spans.begin()) {
    const auto before = std::prev(after);
    if (before->first + before->second == place) {
      before->second += length;
      return;
    }
  }
  cache.spans.emplace(place, length);
}

// Makes the region usable up to `end` at least; false when it cannot be.
bool make_usable(source_cache& cache, size_t end) {
  if (end <= cache.usable_bytes) return true;
  const size_t step = std::max<size_t>(cache.usable_bytes, usable_step);
  const uint64_t grown = whole_pages(std::max(end, cache.usable_bytes + step));
  const auto wanted = static_cast<size_t>(std::min<uint64_t>(grown, cache.region_length));
  if (wanted < end) return false;
  if (mprotect(cache.region + cache.usable_bytes, wanted - cache.usable_bytes,
               PROT_READ | PROT_WRITE) != 0)
    return false;
  cache.usable_bytes = wanted;
  return true;
}

// A new extent from `at` on, for a read that wants `wanted` bytes from
// there; nullptr when nothing can be kept, and then the source ends at `at`.
const kept_extent* read_extent(source_cache& cache, int descriptor, uint64_t at,
                               uint64_t wanted) {
  const auto give_up = [&]() -> const kept_extent* {
    cache.end = std::min(cache.end, at);
    return nullptr;
  };
  const auto after = cache.extents.upper_bound(at);
  const uint64_t next_start = after == cache.extents.end() ? cache.size : after->first;
  uint64_t ahead = shortest_extent;
  if (after != cache.extents.begin()) {
    const auto& [from, before] = *std::prev(after);
    if (from + before.held == at)
      ahead = std::min(std::max(2 * before.held, shortest_run_extent), longest_extent);
  }
  uint64_t length =
      std::min({std::max(std::min(wanted, longest_extent), ahead), next_start - at,
                cache.end - at, cache.cap - cache.kept_bytes});
  if (length == 0 || !reserve_region(cache)) return give_up();
  size_t place = 0;
  if (!find_room(cache, length, place)) return give_up();
  if (!make_usable(cache, place + static_cast<size_t>(length))) return give_up();
  try {
    const auto placed = cache.extents.emplace(at, kept_extent{place, 0});
    // A file cut shorter since it was opened gives fewer bytes; the source
    // then ends there, so later reads agree with earlier ones and no later
    // extent is read past a hole.
    const size_t held =
        pread_fully(descriptor, at, cache.region + place, static_cast<size_t>(length));
    if (held < length) cache.end = std::min(cache.end, at + held);
    if (held == 0) {
      cache.extents.erase(placed.first);
      return nullptr;
    }
    placed.first->second.held = held;
    take_room(cache, place, held);
    cache.kept_bytes += held;
    return &placed.first->second;
  } catch (const std::bad_alloc&) {
    return give_up();
  }
}

}  // namespace

source_cache* make_source_cache(uint64_t size, uint64_t cap) {
  auto* cache = new (std::nothrow) source_cache;
  if (cache == nullptr) return nullptr;
  cache->size = size;
  cache->end = size;
  cache->cap = std::min(size, cap);
  return cache;
}

void free_source_cache(source_cache* cache) {
  if (cache == nullptr) return;
  release_cache(*cache);
  delete cache;
}

uint64_t cached_file_size(const source_cache& cache) { return cache.size; }

size_t read_cached(source_cache& cache, int descriptor, uint64_t offset, uint8_t* buffer,
                   size_t wanted, size_t room) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.released) return 0;
  size_t done = 0;
  while (done < room && offset + done < cache.end) {
    const uint64_t at = offset + done;
    uint64_t start = at;
    const kept_extent* extent = kept_at(cache, at, start);
    // Reading ahead stops there too, but only bytes wanted are missed.
    if (extent != nullptr && extent->released) {
      if (done < wanted) cache.released_read = true;
      break;
    }
    if (extent == nullptr && done >= wanted) break;
    if (extent == nullptr) extent = read_extent(cache, descriptor, at, wanted - done);
    if (extent == nullptr || at >= cache.end) break;
    const uint64_t within = at - start;
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>({room - done, extent->held - within, cache.end - at}));
    std::memcpy(buffer + done, cache.region + extent->at + within, length);
    done += length;
  }
  return done;
}

size_t copy_cached(source_cache& cache, int descriptor, uint64_t offset, uint8_t* buffer,
                   size_t count) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.released) return 0;
  size_t done = 0;
  while (done < count && offset + done < cache.end) {
    const uint64_t at = offset + done;
    uint64_t start = at;
    const kept_extent* extent = kept_at(cache, at, start);
    if (extent != nullptr && extent->released) {
      cache.released_read = true;
      break;
    }
    size_t length = 0;
    if (extent != nullptr) {
      length = static_cast<size_t>(
          std::min<uint64_t>({count - done, extent->held - (at - start), cache.end - at}));
      std::memcpy(buffer + done, cache.region + extent->at + (at - start), length);
    } else {
      // Read as the kept extents are: a short read ends the source there
      // for every later read too, so that the copy and the reads after it
      // agree on where the file ends.
      const auto wanted = static_cast<size_t>(
          std::min<uint64_t>(count - done, std::min(next_kept_start(cache, at), cache.end) - at));
      length = pread_fully(descriptor, at, buffer + done, wanted);
      if (length < wanted) cache.end = std::min(cache.end, at + length);
    }
    done += length;
    if (length == 0) break;
  }
  return done;
}

void release_cache(source_cache& cache) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  cache.released = true;
  extent_map().swap(cache.extents);
  if (cache.region != nullptr) munmap(cache.region, cache.region_length);
  cache.region = nullptr;
  cache.region_length = 0;
  cache.usable_bytes = 0;
  cache.kept_bytes = 0;
  cache.next_place = 0;
  free_spans().swap(cache.spans);
}

void keep_until_closed(source_cache& cache) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  for (auto& [from, extent] : cache.extents) extent.lasting = true;
}

void release_extents_read(source_cache& cache, const byte_spans& read) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  for (auto& [from, extent] : cache.extents) {
    if (extent.lasting || extent.released) continue;
    // The span read that starts at or before the extent must reach its end.
    auto span = read.upper_bound(from);
    if (span == read.begin()) continue;
    --span;
    if (span->second < from + extent.held) continue;
    give_room(cache, extent.at, extent.held);
    cache.kept_bytes -= extent.held;
    extent.released = true;
  }
}

bool read_reached_released(source_cache& cache) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  return cache.released_read;
}

uint64_t cached_bytes(source_cache& cache) {
  const std::lock_guard<std::mutex> hold(cache.lock);
  return cache.kept_bytes;
}
