#include "cli/input/input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>

#include "cli/input/block_cache.h"
#include "cli/input/descriptor_read.h"

namespace {

// Nothing is kept of what is not a regular file (it is refused unread).
bool cache_for(int descriptor, uint64_t kept_cap, source_cache*& cache) {
  cache = nullptr;
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  cache = make_source_cache(static_cast<uint64_t>(info.st_size), kept_cap);
  return cache != nullptr;
}

}  // namespace

input_source open_input(const char* path, uint64_t kept_cap) {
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
  if (!cache_for(descriptor, kept_cap, kept)) {
    close(descriptor);
    return {path, -1, ENOMEM, nullptr, 0};
  }
  return {path, descriptor, 0, nullptr, 0, kept};
}

input_source memory_input(const uint8_t* bytes, size_t size) {
  return {"", -1, 0, bytes, size};
}

void close_input(input_source& source) {
  if (source.descriptor >= 0) close(source.descriptor);
  source.descriptor = -1;
  free_source_cache(source.kept);
  source.kept = nullptr;
}

uint64_t source_size(const input_source& source) {
  if (source.patched != nullptr) return patched_size(*source.patched);
  if (source.bytes != nullptr) return source.size;
  if (source.kept != nullptr) return cached_file_size(*source.kept);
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
    return read_cached(*source.kept, source.descriptor, offset, static_cast<uint8_t*>(buffer),
                       count, count);
  return pread_fully(source.descriptor, offset, static_cast<uint8_t*>(buffer), count);
}

size_t read_source_ahead(const input_source& source, uint64_t offset, void* buffer, size_t count,
                         size_t room) {
  if (source.patched != nullptr || source.bytes != nullptr || source.descriptor < 0 ||
      source.kept == nullptr)
    return read_source(source, offset, buffer, room);
  return read_cached(*source.kept, source.descriptor, offset, static_cast<uint8_t*>(buffer),
                     std::min(count, room), room);
}

size_t copy_source(const input_source& source, uint64_t offset, void* buffer, size_t count) {
  if (source.kept == nullptr) return read_source(source, offset, buffer, count);
  if (source.descriptor < 0) return 0;
  return copy_cached(*source.kept, source.descriptor, offset, static_cast<uint8_t*>(buffer),
                     count);
}

void release_kept_blocks(const input_source& source) {
  if (source.kept != nullptr) release_cache(*source.kept);
}

void keep_kept_blocks_until_closed(const input_source& source) {
  if (source.kept != nullptr) keep_until_closed(*source.kept);
}

void release_blocks_read(const input_source& source, const byte_spans& read) {
  if (source.kept != nullptr) release_extents_read(*source.kept, read);
}

bool source_reached_released(const input_source& source) {
  return source.kept != nullptr && read_reached_released(*source.kept);
}

uint64_t source_bytes_kept(const input_source& source) {
  return source.kept != nullptr ? cached_bytes(*source.kept) : 0;
}
