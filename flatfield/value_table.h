// The value table: the background's byte values counted one by one, the
// reference for its mode.
#pragma once

#include <cstdint>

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
