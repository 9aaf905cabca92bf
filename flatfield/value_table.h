// The value table: the background's byte values counted one by one, the
// reference for its mode.
#pragma once

#include <cstdint>
#include <vector>

struct value_entry {
  uint8_t value;
  int32_t count;
};

// Background byte values in the order they were first met, with their counts.
// Holds all 256 byte values. Each correction starts from an empty table.
struct value_table {
  value_entry entries[256];
  int32_t value_count;
};

// Counts one more occurrence of `value`, appending it when first met.
// This linear search is the reference for the background mode.
void tally_value(value_table& table, uint8_t value);

// The non-zero value with the greatest count; among equal counts the one
// met first. A mode of 0 would turn every corrected pixel black, so 0 counts
// only when it is the sole value: the mode of an empty or all-zero table.
uint8_t background_mode(const value_table& table);

// The same for 16-bit samples. A search through up to 65536 entries per
// sample would take hours on a camera frame, so the counts are indexed by
// value and the order of first meeting is kept beside them; the answers are
// those of the search through entries in that order.
struct value_table16 {
  std::vector<uint64_t> counts = std::vector<uint64_t>(65536);  // indexed by value
  std::vector<uint16_t> first_met;  // each value once, in the order first tallied
};

void tally_value(value_table16& table, uint16_t value);

// The non-zero value with the greatest count, the one met first among equal
// counts; 0 only for an empty or all-zero table.
uint16_t background_mode(const value_table16& table);
