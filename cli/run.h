// The whole run of the program, from its command line to its exit status.
#pragma once

#include "correction/correction.h"

// Answers --help and --version, checks the arguments, and corrects the
// input in a contained run with the arithmetic given.
int run_shadefix(int argc, char** argv, const correction_arithmetic& arithmetic);
