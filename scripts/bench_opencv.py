#!/usr/bin/python3
"""Times our blur beside OpenCV's GaussianBlur (Debian's python3-opencv) on
the same 4096 x 4096 8-bit image with the same kernel size and sigma, on one
thread (pinned to the last CPU of the set) and on all CPUs of BENCH_CPUS, and the mode and
division against the one-thread blur. Then the portable (SSE2) path and the
AVX2 one against the widest this CPU has, and on the 8192 x 8192 image the blur stage on all CPUs
against one, beside what the machine itself gives: the same one-thread blur
run on every CPU of the set at once. Run through scripts/bench_opencv.sh."""
import math
import os
import subprocess
import sys
import time

import cv2

root, image = sys.argv[1], sys.argv[2]
large = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] != "--opencv" else None
cpus = sorted(os.sched_getaffinity(0))
timer = os.path.join(root, "build", "release", "shadefix_blur_timer")
repeats = int(os.environ.get("REPEATS", "3"))


def kernel_length(radius):
    return 2 * math.ceil(2 * (abs(radius) + 1) - 0.5) + 1


def ours(radius, threads, pinned, picture=None, path=None):
    command = ["taskset", "-c", pinned, timer, picture or image, str(radius), str(threads), str(repeats)]
    out = subprocess.run(command + ([path] if path else []),
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[1]), float(out[3])


def ours_on_every_cpu(radius, picture):
    """The one-thread blur on each CPU at once: mean milliseconds."""
    runs = [subprocess.Popen(["taskset", "-c", str(c), timer, picture, str(radius), "1", str(repeats)],
                             stdout=subprocess.PIPE, text=True) for c in cpus]
    times = [float(run.communicate()[0].split()[1]) for run in runs]
    return sum(times) / len(times)


def opencv_here(radius, threads):
    cv2.setNumThreads(threads)
    picture = cv2.imread(image, cv2.IMREAD_UNCHANGED)
    size = kernel_length(radius)
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        cv2.GaussianBlur(picture, (size, size), abs(radius) + 1)
        best = min(best, time.perf_counter() - start)
    return best * 1000


def opencv(radius, threads, pinned):
    # A fresh process each time: once limited to one thread, TBB keeps the
    # limit for the life of the process.
    out = subprocess.run(["taskset", "-c", pinned, sys.executable, __file__, root, image,
                          "--opencv", str(radius), str(threads)],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


if len(sys.argv) > 3 and sys.argv[3] == "--opencv":
    print(opencv_here(float(sys.argv[4]), int(sys.argv[5])))
    sys.exit(0)

# Single-thread runs go to the last CPU of the set, away from CPU 0's
# interrupts.
one_cpu = str(cpus[-1])
all_cpus = ",".join(str(c) for c in cpus)
print(f"OpenCV {cv2.__version__}; one thread on CPU {one_cpu}, all threads on CPUs {all_cpus}")
print(f"{'radius':>6} {'K':>4} {'ours 1t ms':>11} {'cv 1t ms':>9} {'cv/ours':>8} "
      f"{'ours all ms':>12} {'cv all ms':>10} {'cv/ours':>8}")
# One untimed run first: right after the build, the first run of the timer
# came out up to half again slower here than every later one.
ours(5, 1, one_cpu)
for radius in (5, 25, 100):
    ours_one, correction_one = ours(radius, 1, one_cpu)
    ours_all, _ = ours(radius, 0, all_cpus)
    cv_one = opencv(radius, 1, one_cpu)
    cv_all = opencv(radius, len(cpus), all_cpus)
    print(f"{radius:>6} {kernel_length(radius):>4} {ours_one:>11.1f} {cv_one:>9.1f} {cv_one / ours_one:>8.2f} "
          f"{ours_all:>12.1f} {cv_all:>10.1f} {cv_all / ours_all:>8.2f}")
    if radius == 5:
        print(f"       mode and division, one thread: {correction_one:.1f} ms = "
              f"{correction_one / ours_one:.2f} x the one-thread blur at radius 5")

widest_25, _ = ours(25, 1, one_cpu)
avx2_25, _ = ours(25, 1, one_cpu, path="avx2")
sse2_25, _ = ours(25, 1, one_cpu, path="sse2")
print(f"one thread, radius 25: portable (SSE2) path {sse2_25:.1f} ms, AVX2 {avx2_25:.1f} ms, "
      f"the widest set this CPU has {widest_25:.1f} ms")
if large:
    one, _ = ours(25, 1, one_cpu, picture=large)
    every, _ = ours(25, 0, all_cpus, picture=large)
    alone = ours_on_every_cpu(25, large)
    print(f"8192 x 8192 radius 25 blur stage: one thread {one:.1f} ms, {len(cpus)} threads {every:.1f} ms, "
          f"{one / every:.2f} x; the machine: {len(cpus)} one-thread blurs at once took {alone:.1f} ms each, "
          f"{len(cpus) * one / alone:.2f} x the work of one")
