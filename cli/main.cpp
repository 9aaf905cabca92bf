#include <cstdio>

#include "cli/image_io.h"

int main(int argc, char** argv) {
  const int status = run_contained(argc, argv);
  std::fflush(stdout);
  return status;
}
