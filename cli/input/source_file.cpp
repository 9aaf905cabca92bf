/*
 * Adapts an input_source to stdio. A heap-allocated cookie holds the source and a read position,
 * the read and seek callbacks move that position, and fclose frees the cookie through
 * close_cookie.
 */
#include "cli/input/source_file.h"

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <new>

#include "cli/input/seek_rule.h"

namespace {

struct source_cookie {
  const input_source* source;
  uint64_t position;
};

source_cookie* cookie_of(void* cookie) { return static_cast<source_cookie*>(cookie); }

ssize_t read_cookie(void* cookie, char* buffer, size_t count) {
  source_cookie* stream = cookie_of(cookie);
  const size_t got = read_source(*stream->source, stream->position, buffer, count);
  // Moves by what was given, not by what was asked; a count of 0 is what stdio takes as end of
  // file.
  stream->position += got;
  return static_cast<ssize_t>(got);
}

// By the one seek rule of every reader over a source.
int seek_cookie(void* cookie, off64_t* offset, int whence) {
  source_cookie* stream = cookie_of(cookie);
  if (!seek_source_position(stream->position, source_size(*stream->source), *offset, whence))
    return -1;
  *offset = static_cast<off64_t>(stream->position);
  return 0;
}

int close_cookie(void* cookie) {
  delete cookie_of(cookie);
  return 0;
}

}  // namespace

std::FILE* open_source_file(const input_source& source) {
  auto* cookie = new (std::nothrow) source_cookie{&source, 0};
  if (cookie == nullptr) return nullptr;
  const cookie_io_functions_t functions{read_cookie, nullptr, seek_cookie, close_cookie};
  std::FILE* file = fopencookie(cookie, "rb", functions);
  // close_cookie runs only for a stream that was made, so without one the cookie is freed here.
  if (file == nullptr) delete cookie;
  return file;
}
