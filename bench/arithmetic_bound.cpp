// The fastest an exact blur can be on this core, and how near the blur comes.
//
// Every output of each of the two passes is a sum of `taps` products, each
// product one multiply and each sum one add, both rounded, in tap order, so
// that no fused multiply-add may stand in for them. With 4 doubles to a
// vector (AVX2) the two passes cost
//     2 * width * height * taps / 4  vector multiplies and as many adds,
// and a core that sustains P independent (vmulpd, vaddpd) pairs a second
// needs at least 2 * width * height * taps / (4 * P) seconds for them. P is
// the count of multiply ports and of add ports times the clock (on a core
// with two of each, two pairs a cycle); rather than trust a datasheet's
// clock, this program measures P: a loop of independent pairs, eight running
// sums deep, so that neither an add's latency nor a load limits it. The
// bound leaves out everything else a blur must do (bytes to doubles and
// back, the edges' divisions, moving lines through memory), so a blur can
// only approach it.
//
// Usage: shadefix_arithmetic_bound [WIDTH HEIGHT RADIUS [IMAGE [REPEATS]]]
// With an image, also times the blur of it on one thread (best of REPEATS)
// and prints bound / blur.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "threads/thread_split.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One pair: a product of two constants into a scratch register, added to
// one of eight running sums. The scratch registers rotate through six
// names; renaming makes every product independent of the last.
#define PAIR(sum, scratch)                             \
  "vmulpd %%ymm14, %%ymm15, %%ymm" #scratch "\n\t"     \
  "vaddpd %%ymm" #scratch ", %%ymm" #sum ", %%ymm" #sum "\n\t"

// 32 pairs a trip.
constexpr int64_t pairs_per_trip = 32;

#if defined(__x86_64__)
__attribute__((target("avx2"))) double run_pairs(int64_t trips) {
  const double step = 1e-3;
  const double one = 1.0;
  double sums[4];
  asm volatile(
      "vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"
      "vxorpd %%ymm1, %%ymm1, %%ymm1\n\t"
      "vxorpd %%ymm2, %%ymm2, %%ymm2\n\t"
      "vxorpd %%ymm3, %%ymm3, %%ymm3\n\t"
      "vxorpd %%ymm4, %%ymm4, %%ymm4\n\t"
      "vxorpd %%ymm5, %%ymm5, %%ymm5\n\t"
      "vxorpd %%ymm6, %%ymm6, %%ymm6\n\t"
      "vxorpd %%ymm7, %%ymm7, %%ymm7\n\t"
      "vbroadcastsd (%[step]), %%ymm14\n\t"
      "vbroadcastsd (%[one]), %%ymm15\n\t"
      "1:\n\t"
      PAIR(0, 8) PAIR(1, 9) PAIR(2, 10) PAIR(3, 11) PAIR(4, 12) PAIR(5, 13) PAIR(6, 8) PAIR(7, 9)
      PAIR(0, 10) PAIR(1, 11) PAIR(2, 12) PAIR(3, 13) PAIR(4, 8) PAIR(5, 9) PAIR(6, 10) PAIR(7, 11)
      PAIR(0, 12) PAIR(1, 13) PAIR(2, 8) PAIR(3, 9) PAIR(4, 10) PAIR(5, 11) PAIR(6, 12) PAIR(7, 13)
      PAIR(0, 8) PAIR(1, 9) PAIR(2, 10) PAIR(3, 11) PAIR(4, 12) PAIR(5, 13) PAIR(6, 8) PAIR(7, 9)
      "dec %[trips]\n\t"
      "jnz 1b\n\t"
      "vaddpd %%ymm1, %%ymm0, %%ymm0\n\t"
      "vaddpd %%ymm3, %%ymm2, %%ymm2\n\t"
      "vaddpd %%ymm5, %%ymm4, %%ymm4\n\t"
      "vaddpd %%ymm7, %%ymm6, %%ymm6\n\t"
      "vaddpd %%ymm2, %%ymm0, %%ymm0\n\t"
      "vaddpd %%ymm6, %%ymm4, %%ymm4\n\t"
      "vaddpd %%ymm4, %%ymm0, %%ymm0\n\t"
      "vmovupd %%ymm0, (%[sums])\n\t"
      "vzeroupper\n\t"
      : [trips] "+r"(trips)
      : [step] "r"(&step), [one] "r"(&one), [sums] "r"(sums)
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
        "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  return sums[0] + sums[1] + sums[2] + sums[3];
}
#endif

// Best of several runs of about a tenth of a second: pairs a second.
double measured_pair_rate() {
#if defined(__x86_64__)
  constexpr int64_t trips = 4'000'000;
  double best = 0.0;
  double checksum = 0.0;
  run_pairs(trips);  // lets the clock rise first
  for (int i = 0; i < 15; ++i) {
    const auto start = clock_type::now();
    checksum += run_pairs(trips);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    best = std::max(best, static_cast<double>(trips * pairs_per_trip) / seconds);
  }
  // The sums must be used, or the loop could be thought dead.
  if (checksum < 0.0) std::printf("%g\n", checksum);
  return best;
#else
  return 0.0;
#endif
}

// The taps a line of pixel_count pixels uses (the blur cuts a longer kernel
// to these: the rest would only multiply padding).
int64_t used_taps(int64_t kernel_length, int64_t pixel_count) {
  return std::min(kernel_length, 2 * pixel_count + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t width = argc > 1 ? std::atoll(argv[1]) : 4096;
  const int64_t height = argc > 2 ? std::atoll(argv[2]) : 4096;
  const double radius = argc > 3 ? std::atof(argv[3]) : 5.0;
  const char* image_path = argc > 4 ? argv[4] : nullptr;
  const int repeats = argc > 5 ? std::max(1, std::atoi(argv[5])) : 7;
  if (width <= 0 || height <= 0 || gaussian_kernel_length(radius) < 1) {
    std::fprintf(stderr, "Usage: shadefix_arithmetic_bound [WIDTH HEIGHT RADIUS [IMAGE [REPEATS]]]\n");
    return 2;
  }
  if (!__builtin_cpu_supports("avx2")) {
    std::fprintf(stderr, "This CPU has no AVX2: the bound counts AVX2 vectors.\n");
    return 1;
  }
  const int64_t kernel_length = gaussian_kernel_length(radius);
  const double vector_pairs =
      static_cast<double>(width * height) *
      static_cast<double>(used_taps(kernel_length, width) + used_taps(kernel_length, height)) / 4.0;
  const double pair_rate = measured_pair_rate();
  const double bound_ms = vector_pairs / pair_rate * 1e3;
  std::printf("pairs_per_second %.4g (independent AVX2 vmulpd + vaddpd, one core)\n", pair_rate);
  std::printf("bound_ms %.3f for %lld x %lld, radius %g, %lld taps: 2 passes x outputs x taps / 4 "
              "lanes = %.4g vector pairs\n",
              bound_ms, static_cast<long long>(width), static_cast<long long>(height), radius,
              static_cast<long long>(kernel_length), vector_pairs);
  if (image_path == nullptr) return 0;

  FreeImage_SetOutputMessage(print_library_message);
  input_source input = open_input(image_path);
  FIBITMAP* image = load_image(input);
  close_input(input);
  if (image == nullptr) return 1;
  if (static_cast<int64_t>(FreeImage_GetWidth(image)) != width ||
      static_cast<int64_t>(FreeImage_GetHeight(image)) != height || FreeImage_GetBPP(image) != 8) {
    std::fprintf(stderr, "The image must be 8-bit and %lld x %lld.\n",
                 static_cast<long long>(width), static_cast<long long>(height));
    FreeImage_Unload(image);
    return 1;
  }
  set_thread_count(1);
  double best_ms = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = clock_type::now();
    FIBITMAP* blurred = fast_blur(image, radius, line_kernels::kernel_set::avx2);
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    FreeImage_Unload(blurred);
  }
  FreeImage_Unload(image);
  std::printf("blur_ms %.3f (one thread, best of %d); bound / blur %.3f\n", best_ms, repeats,
              bound_ms / best_ms);
  return 0;
}
