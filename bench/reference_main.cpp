// shadefix with the straightforward one-thread blur and correction: the same
// output, for timing the fast program against.
#include <cstdio>

#include "cli/run.h"

int main(int argc, char** argv) {
  const int status = run_shadefix(argc, argv, reference_arithmetic);
  std::fflush(stdout);
  return status;
}
