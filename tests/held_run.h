// The page a test shares with the runs of shadefix_held_run: how many
// workers have come to the hold, and whether the test lets them go on.
#pragma once

#include <atomic>

// Names the descriptor of the memory file that holds the page.
constexpr const char* hold_descriptor_variable = "SHADEFIX_HOLD_FD";

struct hold_page {
  std::atomic<int> held;      // workers that have come to the hold
  std::atomic<int> released;  // non-zero: every held worker goes on
};
static_assert(std::atomic<int>::is_always_lock_free, "the page is shared between processes");

// The tests' side: a page shared with every run started after it is made
// (its descriptor is inherited, and named in the environment, until it
// ends), released and unmapped on destruction.
class run_hold {
 public:
  run_hold();
  ~run_hold();
  run_hold(const run_hold&) = delete;
  run_hold& operator=(const run_hold&) = delete;

  // True once `workers` runs have come to the hold; false after 60 s.
  bool wait_until_held(int workers = 1) const;
  int held() const { return page_->held.load(); }
  void release() { page_->released.store(1); }

 private:
  int descriptor_;
  hold_page* page_;
};
