// The background mode in linear time. Counting every value gives the greatest
// count among the non-zero values; the value table's tie rule (the value met
// first wins) only matters when several values share it, and then a scan from
// the first pixel stops at the first of them it meets.
#include <algorithm>
#include <array>
#include <vector>

#include "flatfield/histogram_mode.h"
#include "threads/thread_split.h"

namespace {

using counts = std::array<uint64_t, 256>;

// Four tables, merged at the end, so that runs of one value do not wait on
// their own previous increment.
void count_row(const uint8_t* row, unsigned width, std::array<counts, 4>& tables) {
  unsigned x = 0;
  for (; x + 4 <= width; x += 4) {
    ++tables[0][row[x]];
    ++tables[1][row[x + 1]];
    ++tables[2][row[x + 2]];
    ++tables[3][row[x + 3]];
  }
  for (; x < width; ++x) ++tables[0][row[x]];
}

// The greatest count among the non-zero values of `total` (one count a
// value); among equal counts the value the scan from scanline 0 meets
// first. 0 is never the mode while another value occurs (value_table.h).
template <typename Sample, typename View>
Sample mode_of_counts(const std::vector<uint64_t>& total, const View& background) {
  uint64_t best = 0;
  size_t tied = 0;
  size_t only = 0;
  for (size_t v = 1; v < total.size(); ++v) {
    if (total[v] > best) {
      best = total[v];
      tied = 1;
      only = v;
    } else if (total[v] == best) {
      ++tied;
    }
  }
  if (best == 0) return 0;
  if (tied == 1) return static_cast<Sample>(only);

  std::vector<bool> candidate(total.size());
  for (size_t v = 1; v < total.size(); ++v) candidate[v] = total[v] == best;
  for (unsigned r = 0; r < background.height; ++r) {
    const Sample* row = scanline(background, r);
    for (unsigned x = 0; x < background.width; ++x)
      if (candidate[row[x]]) return row[x];
  }
  return static_cast<Sample>(only);  // not reached: every candidate occurs
}

}  // namespace

uint8_t histogram_background_mode(const grey_view& background) {
  const unsigned width = background.width;
  const unsigned height = background.height;
  if (width == 0 || height == 0) return 0;
  const auto rows = static_cast<int64_t>(height);
  const int threads = thread_count();
  std::vector<std::array<counts, 4>> tables(static_cast<size_t>(threads));
  for (auto& table : tables)
    for (counts& part : table) part.fill(0);
  split_across_threads(rows, (rows + threads - 1) / threads, threads,
                       [&](int thread, int64_t begin, int64_t end) {
                         // The counts do not depend on the order: the
                         // scanlines in rising addresses, which the
                         // hardware prefetches best.
                         for (int64_t i = begin; i < end; ++i) {
                           const int64_t r = background.stride < 0 ? begin + end - 1 - i : i;
                           count_row(scanline(background, static_cast<size_t>(r)), width,
                                     tables[thread]);
                         }
                       });
  std::vector<uint64_t> total(256);
  for (const auto& table : tables)
    for (const counts& part : table)
      for (int v = 0; v < 256; ++v) total[v] += part[v];
  return mode_of_counts<uint8_t>(total, background);
}

namespace {

// Two tables a thread, the samples taken in turn, for the same reason as
// the four above; a blurred background holds long runs of one value.
struct counts16 {
  std::vector<uint64_t> even = std::vector<uint64_t>(65536);
  std::vector<uint64_t> odd = std::vector<uint64_t>(65536);
};

void count_row16(const uint16_t* row, unsigned width, uint64_t* even, uint64_t* odd) {
  unsigned x = 0;
  for (; x + 2 <= width; x += 2) {
    ++even[row[x]];
    ++odd[row[x + 1]];
  }
  if (x < width) ++even[row[x]];
}

// Zeroing and merging a thread's tables costs about as much as counting
// 64 Ki samples: fewer than that a thread are not worth one.
int counting_threads(unsigned width, unsigned height) {
  const uint64_t samples = static_cast<uint64_t>(width) * height;
  const uint64_t worth = (samples + 65535) / 65536;
  return static_cast<int>(std::clamp<uint64_t>(
      std::min<uint64_t>(worth, static_cast<uint64_t>(thread_count())), 1, height));
}

}  // namespace

uint16_t histogram_background_mode(const grey16_view& background) {
  const unsigned width = background.width;
  const unsigned height = background.height;
  if (width == 0 || height == 0) return 0;
  const auto rows = static_cast<int64_t>(height);
  const int threads = counting_threads(width, height);
  std::vector<counts16> tables(static_cast<size_t>(threads));
  split_across_threads(rows, (rows + threads - 1) / threads, threads,
                       [&](int thread, int64_t begin, int64_t end) {
                         counts16& table = tables[static_cast<size_t>(thread)];
                         for (int64_t i = begin; i < end; ++i) {
                           const int64_t r = background.stride < 0 ? begin + end - 1 - i : i;
                           count_row16(scanline(background, static_cast<size_t>(r)), width,
                                       table.even.data(), table.odd.data());
                         }
                       });
  std::vector<uint64_t> total(65536);
  for (const counts16& table : tables)
    for (size_t v = 0; v < 65536; ++v) total[v] += table.even[v] + table.odd[v];

  return mode_of_counts<uint16_t>(total, background);
}
