// The fastest an exact blur can be on this core, and how near the blur comes.
//
// Every output of each of the two passes is a sum of `taps` products, each
// product one multiply and each sum one add, both rounded, in tap order, so
// that no fused multiply-add may stand in for them. With L doubles to a
// vector (4 in AVX2, 8 in AVX-512) the two passes cost
//     2 * width * height * taps / L  vector multiplies and as many adds,
// and a core that sustains P independent (vmulpd, vaddpd) pairs of such
// vectors a second needs at least 2 * width * height * taps / (L * P)
// seconds for them. P is the count of multiply ports and of add ports times
// the clock (on a core with two of each, two pairs a cycle); rather than
// trust a datasheet's clock, this program measures P: a loop of independent
// pairs, eight running sums deep, so that neither an add's latency nor a
// load limits it. The bound leaves out everything else a blur must do (bytes
// to doubles and back, the edges' divisions, moving lines through memory),
// so a blur can only approach it.
//
// Usage: shadefix_arithmetic_bound [WIDTH HEIGHT RADIUS [IMAGE [REPEATS]]]
// With an image, also times the blur of it on one thread in the AVX2 set and
// in the widest set the CPU has, each best of REPEATS, the pair rates
// measured between the runs (the clock of a shared machine wanders), and
// prints bound / blur for each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_load.h"
#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "correction/correction.h"
#include "threads/thread_split.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One pair: a product of two constants into a scratch register, added to
// one of eight running sums. The scratch registers rotate through six
// names; renaming makes every product independent of the last.
#define PAIR(reg, sum, scratch)                          \
  "vmulpd %%" reg "14, %%" reg "15, %%" reg #scratch "\n\t" \
  "vaddpd %%" reg #scratch ", %%" reg #sum ", %%" reg #sum "\n\t"

#define TRIP(reg)                                                                              \
  PAIR(reg, 0, 8) PAIR(reg, 1, 9) PAIR(reg, 2, 10) PAIR(reg, 3, 11) PAIR(reg, 4, 12)           \
  PAIR(reg, 5, 13) PAIR(reg, 6, 8) PAIR(reg, 7, 9) PAIR(reg, 0, 10) PAIR(reg, 1, 11)           \
  PAIR(reg, 2, 12) PAIR(reg, 3, 13) PAIR(reg, 4, 8) PAIR(reg, 5, 9) PAIR(reg, 6, 10)           \
  PAIR(reg, 7, 11) PAIR(reg, 0, 12) PAIR(reg, 1, 13) PAIR(reg, 2, 8) PAIR(reg, 3, 9)           \
  PAIR(reg, 4, 10) PAIR(reg, 5, 11) PAIR(reg, 6, 12) PAIR(reg, 7, 13) PAIR(reg, 0, 8)          \
  PAIR(reg, 1, 9) PAIR(reg, 2, 10) PAIR(reg, 3, 11) PAIR(reg, 4, 12) PAIR(reg, 5, 13)          \
  PAIR(reg, 6, 8) PAIR(reg, 7, 9)

// 32 pairs a trip.
constexpr int64_t pairs_per_trip = 32;

// The sums start at zero and the product is 1e-3, so they stay small and
// normal. Their total is returned, so that the loop is never dead.
#define PAIR_LOOP(name, target_isa, reg)                                                        \
  __attribute__((target(target_isa))) double name(int64_t trips) {                             \
    const double step = 1e-3;                                                                  \
    const double one = 1.0;                                                                    \
    double sum;                                                                                \
    asm volatile(                                                                              \
        "vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"                                                     \
        "vxorpd %%ymm1, %%ymm1, %%ymm1\n\t"                                                     \
        "vxorpd %%ymm2, %%ymm2, %%ymm2\n\t"                                                     \
        "vxorpd %%ymm3, %%ymm3, %%ymm3\n\t"                                                     \
        "vxorpd %%ymm4, %%ymm4, %%ymm4\n\t"                                                     \
        "vxorpd %%ymm5, %%ymm5, %%ymm5\n\t"                                                     \
        "vxorpd %%ymm6, %%ymm6, %%ymm6\n\t"                                                     \
        "vxorpd %%ymm7, %%ymm7, %%ymm7\n\t"                                                     \
        "vbroadcastsd (%[step]), %%" reg "14\n\t"                                               \
        "vbroadcastsd (%[one]), %%" reg "15\n\t"                                                \
        "1:\n\t" TRIP(reg) "dec %[trips]\n\t"                                                   \
        "jnz 1b\n\t"                                                                            \
        "vaddpd %%ymm1, %%ymm0, %%ymm0\n\t"                                                     \
        "vaddpd %%ymm3, %%ymm2, %%ymm2\n\t"                                                     \
        "vaddpd %%ymm5, %%ymm4, %%ymm4\n\t"                                                     \
        "vaddpd %%ymm7, %%ymm6, %%ymm6\n\t"                                                     \
        "vaddpd %%ymm2, %%ymm0, %%ymm0\n\t"                                                     \
        "vaddpd %%ymm6, %%ymm4, %%ymm4\n\t"                                                     \
        "vaddpd %%ymm4, %%ymm0, %%ymm0\n\t"                                                     \
        "vmovsd %%xmm0, (%[sum])\n\t"                                                           \
        "vzeroupper\n\t"                                                                        \
        : [trips] "+r"(trips)                                                                  \
        : [step] "r"(&step), [one] "r"(&one), [sum] "r"(&sum)                                  \
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",     \
          "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");                \
    return sum;                                                                                \
  }

#if defined(__x86_64__)
PAIR_LOOP(run_avx2_pairs, "avx2", "ymm")
PAIR_LOOP(run_avx512_pairs, "avx512f", "zmm")
#endif

// One run of about a twentieth of a second: pairs a second.
double pair_rate(bool avx512) {
#if defined(__x86_64__)
  constexpr int64_t trips = 2'000'000;
  const auto start = clock_type::now();
  const double sum = avx512 ? run_avx512_pairs(trips) : run_avx2_pairs(trips);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (sum < 0.0) std::printf("%g\n", sum);
  return static_cast<double>(trips * pairs_per_trip) / seconds;
#else
  (void)avx512;
  return 0.0;
#endif
}

// The taps a line of pixel_count pixels uses (the blur cuts a longer kernel
// to these: the rest would only multiply padding).
int64_t used_taps(int64_t kernel_length, int64_t pixel_count) {
  return std::min(kernel_length, 2 * pixel_count + 1);
}

double blur_milliseconds(FIBITMAP* image, double radius, line_kernels::kernel_set set) {
  const auto start = clock_type::now();
  FIBITMAP* blurred = fast_blur(image, radius, set);
  const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  FreeImage_Unload(blurred);
  return ms;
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
  const bool avx512 = line_kernels::widest_kernel_set() == line_kernels::kernel_set::avx512;
  const int64_t kernel_length = gaussian_kernel_length(radius);
  const double products =
      static_cast<double>(width * height) *
      static_cast<double>(used_taps(kernel_length, width) + used_taps(kernel_length, height));

  FIBITMAP* image = nullptr;
  if (image_path != nullptr) {
    FreeImage_SetOutputMessage(print_library_message);
    input_source input = open_input(image_path, run_kept_cap(run_memory_limit()));
    image = load_image(input);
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
  }

  // Best of each, measured in turn.
  double avx2_rate = 0.0;
  double avx512_rate = 0.0;
  double avx2_ms = 1e300;
  double widest_ms = 1e300;
  pair_rate(false);  // lets the clock rise first
  for (int i = 0; i < (image != nullptr ? repeats : 10); ++i) {
    avx2_rate = std::max(avx2_rate, pair_rate(false));
    if (avx512) avx512_rate = std::max(avx512_rate, pair_rate(true));
    if (image == nullptr) continue;
    avx2_ms = std::min(avx2_ms, blur_milliseconds(image, radius, line_kernels::kernel_set::avx2));
    if (avx512)
      widest_ms =
          std::min(widest_ms, blur_milliseconds(image, radius, line_kernels::kernel_set::avx512));
  }
  const double avx2_bound_ms = products / 4.0 / avx2_rate * 1e3;
  std::printf("%lld x %lld, radius %g, %lld taps: 2 passes x outputs x taps = %.4g products\n",
              static_cast<long long>(width), static_cast<long long>(height), radius,
              static_cast<long long>(kernel_length), products);
  std::printf("avx2: pairs_per_second %.4g (independent vmulpd + vaddpd of 4 doubles, one core); "
              "bound_ms %.3f = products / 4 / pairs_per_second\n",
              avx2_rate, avx2_bound_ms);
  const double avx512_bound_ms = avx512 ? products / 8.0 / avx512_rate * 1e3 : 0.0;
  if (avx512)
    std::printf("avx512: pairs_per_second %.4g (of 8 doubles); bound_ms %.3f = products / 8 / "
                "pairs_per_second\n",
                avx512_rate, avx512_bound_ms);
  if (image == nullptr) return 0;
  FreeImage_Unload(image);
  std::printf("blur_ms avx2 %.3f (one thread, best of %d): avx2 bound / blur %.3f\n", avx2_ms,
              repeats, avx2_bound_ms / avx2_ms);
  if (avx512)
    std::printf("blur_ms avx512 %.3f: avx512 bound / blur %.3f, avx2 bound / blur %.3f\n",
                widest_ms, avx512_bound_ms / widest_ms, avx2_bound_ms / widest_ms);
  return 0;
}
