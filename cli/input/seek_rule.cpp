/*
 * Works out the new position as a signed sum and stores it only once the checks have passed, so a
 * refused seek changes nothing.
 */
#include "cli/input/seek_rule.h"

#include <cstdio>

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
  // A larger base would turn negative in the cast below.
  if (base > largest_source_position) return false;
  const auto start = static_cast<int64_t>(base);
  if ((offset < 0 && start < -offset) ||
      (offset > 0 && start > std::numeric_limits<int64_t>::max() - offset))
    return false;
  position = static_cast<uint64_t>(start + offset);
  return true;
}
