// The versions of the fast line arithmetic, and which of them this CPU runs.
#pragma once

namespace line_kernels {

// Widest first. AVX-512 and AVX2 run where the CPU has them; SSE2 is the
// baseline of every x86-64 CPU; the plain versions serve other
// architectures. Each gives the same bytes.
enum class kernel_set { avx512, avx2, sse2, plain };

// The set's name, as tests and benchmarks print it.
const char* kernel_set_name(kernel_set set);

// The widest set this CPU runs: what the program always takes.
kernel_set widest_kernel_set();

// `wanted`, or the widest set this CPU runs where `wanted` is wider: the sets
// that the tests and benchmarks ask for, made safe to run here.
kernel_set usable_kernel_set(kernel_set wanted);

}  // namespace line_kernels
