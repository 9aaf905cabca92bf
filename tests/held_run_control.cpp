/*
 * Creates the shared page, publishes its descriptor through the environment, and polls the counter
 * that held workers raise.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/held_run.h"

run_hold::run_hold() {
  // Without the close-on-exec flag the descriptor survives into the programs the test starts.
  descriptor_ = memfd_create("shadefix-hold", 0);
  if (descriptor_ < 0 || ftruncate(descriptor_, sizeof(hold_page)) != 0)
    throw std::runtime_error("no memory file for the hold");
  void* shared =
      mmap(nullptr, sizeof(hold_page), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
  if (shared == MAP_FAILED) throw std::runtime_error("the hold page cannot be mapped");
  page_ = new (shared) hold_page{};
  setenv(hold_descriptor_variable, std::to_string(descriptor_).c_str(), 1);
}

run_hold::~run_hold() {
  // Release must precede the unmapping, or held workers would wait out their own time limit.
  release();
  unsetenv(hold_descriptor_variable);
  munmap(page_, sizeof(hold_page));
  close(descriptor_);
}

bool run_hold::wait_until_held(int workers) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The count never falls, so earlier holds on this page count too.
  while (page_->held.load() < workers) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
