// Timings of the line convolution, the blur and the correction, fast and
// straightforward, at radius 5, 25 and 100 on 1024 and 4096 square images.
// The blur runs on one thread ("threads:1") and on all ("threads:0").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/bench_image.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "flatfield/flat_field_divide.h"
#include "testing/blur/convolve_line_fast.h"
#include "threads/thread_split.h"

namespace {

// make_gaussian_kernel hands over a C allocation, so the taps are copied into a vector and the
// buffer goes back with free, not delete.
std::vector<double> kernel_for(double radius) {
  double* taps = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &taps);
  std::vector<double> kernel(taps, taps + length);
  std::free(taps);
  return kernel;
}

// Makes each picture at first use and keeps it for the life of the process, so callers must not
// unload or change it. Side 1024 takes the first slot and 4096 the second; another side would
// share a slot and get whichever picture was made there first.
FIBITMAP* bench_image(int side) {
  static FIBITMAP* images[2] = {nullptr, nullptr};
  FIBITMAP*& image = images[side > 1024 ? 1 : 0];
  if (image == nullptr) image = make_bench_image(side, side);
  return image;
}

// Both versions convolve the same 4096-pixel line into a buffer made before the loop, so no
// allocation here is timed.
template <bool fast>
void convolve_line_bench(benchmark::State& state) {
  const std::vector<double> kernel = kernel_for(static_cast<double>(state.range(0)));
  const int32_t pixels = 4096;
  FIBITMAP* image = bench_image(pixels);
  const uint8_t* source = FreeImage_GetScanLine(image, 100);
  std::vector<uint8_t> destination(pixels);
  for (auto _ : state) {
    if (fast) {
      convolve_line_fast(line_kernels::widest_kernel_set(), kernel.data(),
                         static_cast<int32_t>(kernel.size()), source, destination.data(), pixels,
                         1);
    } else {
      convolve_line(kernel.data(), static_cast<int32_t>(kernel.size()), source,
                    destination.data(), pixels, 1);
    }
    // The output is not read afterwards, so this keeps the compiler from dropping the work.
    benchmark::DoNotOptimize(destination.data());
  }
  // Counted in pixels, so the rates at different radii compare directly.
  state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_convolve_line_reference(benchmark::State& state) { convolve_line_bench<false>(state); }
void BM_convolve_line_fast(benchmark::State& state) { convolve_line_bench<true>(state); }

// Zero is passed on as the setting for all threads; the counter then shows the count really in
// force, which the benchmark's name cannot.
void set_threads(benchmark::State& state, int64_t threads) {
  set_thread_count(threads > 0 ? static_cast<int>(threads) : 0);
  state.counters["threads"] = thread_count();
}

// The ranges follow the order of the ArgNames below: side, radius, threads. Freeing each result
// falls inside the timed loop.
void BM_gaussian_blur(benchmark::State& state) {
  FIBITMAP* image = bench_image(static_cast<int>(state.range(0)));
  set_threads(state, state.range(2));
  for (auto _ : state) {
    FIBITMAP* blurred = gaussian_blur(image, static_cast<double>(state.range(1)));
    FreeImage_Unload(blurred);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_gaussian_blur_reference(benchmark::State& state) {
  FIBITMAP* image = bench_image(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FIBITMAP* blurred = gaussian_blur_reference(image, static_cast<double>(state.range(1)));
    FreeImage_Unload(blurred);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

// The background is blurred once before the loop, at a fixed radius of 5, so only the division and
// the release of its result are timed.
template <bool fast>
void flat_field_bench(benchmark::State& state) {
  FIBITMAP* image = bench_image(static_cast<int>(state.range(0)));
  set_threads(state, state.range(1));
  FIBITMAP* background = gaussian_blur(image, 5.0);
  for (auto _ : state) {
    FIBITMAP* corrected =
        fast ? flat_field_divide(image, background, 0)
             : flat_field_divide_reference(image, background, 0);
    FreeImage_Unload(corrected);
  }
  FreeImage_Unload(background);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_flat_field_divide(benchmark::State& state) { flat_field_bench<true>(state); }

// The program's direct mode: the correction written over the blurred bitmap.
void BM_flat_field_divide_in_place(benchmark::State& state) {
  FIBITMAP* image = bench_image(static_cast<int>(state.range(0)));
  set_threads(state, state.range(1));
  FIBITMAP* background = gaussian_blur(image, 5.0);
  for (auto _ : state) {
    // The division overwrites its background, so each iteration needs a fresh copy, made and freed
    // with the clock stopped.
    state.PauseTiming();
    FIBITMAP* copy = FreeImage_Clone(background);
    state.ResumeTiming();
    flat_field_divide_in_place(image, copy, 0);
    state.PauseTiming();
    FreeImage_Unload(copy);
    state.ResumeTiming();
  }
  FreeImage_Unload(background);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
void BM_flat_field_divide_reference(benchmark::State& state) { flat_field_bench<false>(state); }

}  // namespace

BENCHMARK(BM_convolve_line_reference)->ArgName("radius")->Arg(5)->Arg(25)->Arg(100);
BENCHMARK(BM_convolve_line_fast)->ArgName("radius")->Arg(5)->Arg(25)->Arg(100);
// Two sides, three radii and two thread settings give 12 runs. Real time is used because the
// default CPU time covers only the main thread and would miss work done on others.
BENCHMARK(BM_gaussian_blur)
    ->ArgNames({"side", "radius", "threads"})
    ->ArgsProduct({{1024, 4096}, {5, 25, 100}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One iteration each, instead of repeating until the library's minimum time is reached.
BENCHMARK(BM_gaussian_blur_reference)
    ->ArgNames({"side", "radius"})
    ->ArgsProduct({{1024, 4096}, {5, 25, 100}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_flat_field_divide)
    ->ArgNames({"side", "threads"})
    ->ArgsProduct({{1024, 4096}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_flat_field_divide_in_place)
    ->ArgNames({"side", "threads"})
    ->ArgsProduct({{1024, 4096}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The threads value must be given even here, because flat_field_bench reads it as its second
// range.
BENCHMARK(BM_flat_field_divide_reference)
    ->ArgNames({"side", "threads"})
    ->Args({1024, 1})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
