// Spans of a file's bytes: what a decoder has read of it, say.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

// [from, to) by from; no two touch, so a run of bytes read in many pieces
// is one span.
using byte_spans = std::map<uint64_t, uint64_t>;

// Adds [from, to), merged with the spans it touches.
inline void add_span(byte_spans& spans, uint64_t from, uint64_t to) {
  if (to <= from) return;
  auto next = spans.upper_bound(from);
  if (next != spans.begin() && std::prev(next)->second >= from) {
    --next;
    from = next->first;
    to = std::max(to, next->second);
    next = spans.erase(next);
  }
  while (next != spans.end() && next->first <= to) {
    to = std::max(to, next->second);
    next = spans.erase(next);
  }
  spans.emplace(from, to);
}
