/*
 * Runs run_shadefix, flushes standard output, then returns the run's status.
 */
#include <cstdio>

#include "cli/run.h"

int main(int argc, char** argv) {
  const int status = run_shadefix(argc, argv, fast_arithmetic);
  std::fflush(stdout);
  return status;
}
