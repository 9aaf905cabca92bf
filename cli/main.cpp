#include <cstdio>

#include "cli/image_io.h"

int main(int argc, char** argv) {
  const int status = run_shadefix(argc, argv);
  std::fflush(stdout);
  return status;
}
