// shadefix with the straightforward one-thread blur and correction: the same
// output, for timing the fast program against.
#include <cstdio>

#include "cli/image_io.h"

int main(int argc, char** argv) {
  const int status = run_shadefix_reference(argc, argv);
  std::fflush(stdout);
  return status;
}
