// The one way bytes come from an input's descriptor, kept or not.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Up to `count` bytes from `offset` on, fewer only where the file ends or a
// read fails; the descriptor's own offset is left as it is.
inline size_t pread_fully(int descriptor, uint64_t offset, uint8_t* buffer, size_t count) {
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
