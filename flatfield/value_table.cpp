/*
 * Counts values one at a time and then picks the most frequent non-zero one. Both tables remember
 * the order in which values first arrive, so tallying must follow the scan order and be finished
 * before the mode is taken.
 */
#include "flatfield/value_table.h"

void tally_value(value_table& table, uint8_t value) {
  for (int32_t i = 0; i < table.value_count; ++i) {
    if (table.entries[i].value == value) {
      ++table.entries[i].count;
      return;
    }
  }
  // Reached only for a byte not yet listed, so at most 256 entries are filled.
  table.entries[table.value_count] = value_entry{value, 1};
  ++table.value_count;
}

uint8_t background_mode(const value_table& table) {
  int32_t best_count = 0;
  uint8_t best_value = 0;
  for (int32_t i = 0; i < table.value_count; ++i) {
    const value_entry& entry = table.entries[i];
    // Strictly greater, so a later value with an equal count never displaces an earlier one.
    if (entry.value != 0 && entry.count > best_count) {
      best_count = entry.count;
      best_value = entry.value;
    }
  }
  return best_value;
}

void tally_value(value_table16& table, uint16_t value) {
  // The test sees the count before the increment, so a value enters first_met only at its first
  // tally.
  if (table.counts[value]++ == 0) table.first_met.push_back(value);
}

uint16_t background_mode(const value_table16& table) {
  uint64_t best_count = 0;
  uint16_t best_value = 0;
  for (const uint16_t value : table.first_met) {
    if (value != 0 && table.counts[value] > best_count) {
      best_count = table.counts[value];
      best_value = value;
    }
  }
  return best_value;
}
