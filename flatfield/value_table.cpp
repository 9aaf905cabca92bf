#include "flatfield/flat_field_divide.h"

void tally_value(value_table& table, uint8_t value) {
  for (int32_t i = 0; i < table.value_count; ++i) {
    if (table.entries[i].value == value) {
      ++table.entries[i].count;
      return;
    }
  }
  table.entries[table.value_count] = value_entry{value, 1};
  ++table.value_count;
}

uint8_t background_mode(const value_table& table) {
  int32_t best_count = 0;
  int32_t best_index = 0;
  for (int32_t i = 0; i < table.value_count; ++i) {
    if (table.entries[i].count > best_count) {
      best_count = table.entries[i].count;
      best_index = i;
    }
  }
  return table.value_count == 0 ? 0 : table.entries[best_index].value;
}
