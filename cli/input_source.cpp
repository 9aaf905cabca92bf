#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/image_io.h"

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
  return {path, descriptor, 0, nullptr, 0};
}

input_source memory_input(const uint8_t* bytes, size_t size) {
  return {"", -1, 0, bytes, size};
}

void close_input(input_source& source) {
  if (source.descriptor >= 0) close(source.descriptor);
  source.descriptor = -1;
}

uint64_t source_size(const input_source& source) {
  if (source.bytes != nullptr) return source.size;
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
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(source.descriptor, static_cast<char*>(buffer) + done, count - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}
