#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/image_io.h"

// The file in blocks: a decoder reading a few bytes at a time makes one
// system call a block, and a block, once read, is never read again. A block
// is only allocated when something reads it, so memory is what was read
// (rounded up to whole blocks), at most the file's size. Blocks are mapped
// on their own, not taken from the heap, so that releasing them gives the
// memory back to the system before the correction needs it.
struct mapped_block {
  void* address = nullptr;
  size_t length = 0;
  mapped_block() = default;
  mapped_block(const mapped_block&) = delete;
  mapped_block& operator=(const mapped_block&) = delete;
  ~mapped_block() {
    if (address != nullptr) munmap(address, length);
  }
};

struct source_cache {
  static constexpr uint64_t block_bytes = uint64_t{1} << 20;
  uint64_t size;  // of the file when it was opened
  std::vector<std::unique_ptr<mapped_block>> blocks;
  std::vector<uint32_t> block_lengths;  // bytes the descriptor gave for each
  uint64_t kept_bytes;
  bool released;  // after the decoder's read: nothing more is read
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

// The block `index`, read now if it was not yet; nullptr when there is no
// memory for it.
const uint8_t* kept_block(const input_source& source, uint64_t index) {
  source_cache& cache = *source.kept;
  if (cache.blocks[index] != nullptr) return static_cast<uint8_t*>(cache.blocks[index]->address);
  const uint64_t start = index * source_cache::block_bytes;
  const size_t length =
      static_cast<size_t>(std::min(source_cache::block_bytes, cache.size - start));
  auto block = std::make_unique<mapped_block>();
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  block->address = address;
  block->length = length;
  // A file cut shorter since it was opened gives fewer bytes; the block
  // keeps what it gave, so later reads agree with earlier ones.
  cache.block_lengths[index] = static_cast<uint32_t>(
      pread_fully(source.descriptor, start, static_cast<uint8_t*>(address), length));
  cache.kept_bytes += length;
  cache.blocks[index] = std::move(block);
  return static_cast<uint8_t*>(address);
}

size_t read_kept(const input_source& source, uint64_t offset, uint8_t* buffer, size_t count) {
  const source_cache& cache = *source.kept;
  if (cache.released) return 0;
  size_t done = 0;
  while (done < count && offset + done < cache.size) {
    const uint64_t at = offset + done;
    const uint64_t index = at / source_cache::block_bytes;
    const uint8_t* block = kept_block(source, index);
    if (block == nullptr) break;
    const uint64_t start = index * source_cache::block_bytes;
    const uint64_t within = at - start;
    const uint32_t held = cache.block_lengths[index];
    if (within >= held) break;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(count - done, held - within));
    std::memcpy(buffer + done, block + within, length);
    done += length;
    // Past a block that the file ended inside, there is nothing.
    if (held < std::min(source_cache::block_bytes, cache.size - start) && within + length >= held)
      break;
  }
  return done;
}

// Nothing is kept of what is not a regular file (it is refused unread), nor
// when there is no memory for the table of blocks.
source_cache* cache_for(int descriptor) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const auto size = static_cast<uint64_t>(info.st_size);
  const uint64_t count = (size + source_cache::block_bytes - 1) / source_cache::block_bytes;
  auto* cache = new (std::nothrow) source_cache{size, {}, {}, 0, false};
  if (cache == nullptr) return nullptr;
  try {
    cache->blocks.resize(count);
    cache->block_lengths.resize(count, 0);
  } catch (const std::bad_alloc&) {
    delete cache;
    return nullptr;
  }
  return cache;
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
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return {path, descriptor, 0, nullptr, 0, cache_for(descriptor)};
}

input_source memory_input(const uint8_t* bytes, size_t size) {
  return {"", -1, 0, bytes, size};
}

void close_input(input_source& source) {
  if (source.descriptor >= 0) close(source.descriptor);
  source.descriptor = -1;
  delete source.kept;
  source.kept = nullptr;
}

uint64_t source_size(const input_source& source) {
  if (source.bytes != nullptr) return source.size;
  if (source.kept != nullptr) return source.kept->size;
  struct stat info {};
  if (source.descriptor < 0 || fstat(source.descriptor, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

size_t read_source(const input_source& source, uint64_t offset, void* buffer, size_t count) {
  if (source.bytes != nullptr) {
    if (offset >= source.size) return 0;
    const size_t length = std::min<uint64_t>(count, source.size - offset);
    std::memcpy(buffer, source.bytes + offset, length);
    return length;
  }
  if (source.descriptor < 0) return 0;
  if (source.kept != nullptr)
    return read_kept(source, offset, static_cast<uint8_t*>(buffer), count);
  return pread_fully(source.descriptor, offset, static_cast<uint8_t*>(buffer), count);
}

void keep_whole_source(const input_source& source) {
  if (source.kept == nullptr || source.descriptor < 0) return;
  for (uint64_t index = 0; index < source.kept->blocks.size(); ++index)
    if (kept_block(source, index) == nullptr) return;
}

void release_kept_blocks(const input_source& source) {
  if (source.kept == nullptr) return;
  source_cache& cache = *source.kept;
  cache.released = true;
  std::vector<std::unique_ptr<mapped_block>>().swap(cache.blocks);
  std::vector<uint32_t>().swap(cache.block_lengths);
  cache.kept_bytes = 0;
}

uint64_t source_bytes_kept(const input_source& source) {
  return source.kept != nullptr ? source.kept->kept_bytes : 0;
}
