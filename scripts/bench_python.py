#!/usr/bin/python3
"""Times shadefix.correct in one Python process beside what a Python user
would write instead, on the same 4096 x 4096 8-bit array: OpenCV's
GaussianBlur (kernel size the program's kernel length, sigma |radius| + 1),
its histogram for the background's mode and cv2.divide; and SciPy's
ndimage.gaussian_filter with the same reach, the mode and the division in
numpy. Each is the best of $REPEATS (default 5) calls, on all CPUs of the
process's affinity (at most 8, cv2.setNumThreads and threads= alike) and on
one (the last of them, pinned). SciPy's filter has one thread either way.
Prints each time and shadefix's time over each peer's (below 1: shadefix is
faster). Usage: bench_python.py BUILD_DIR"""
import math
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.join(sys.argv[1], "python"))
import shadefix  # noqa: E402

try:
    import cv2
except ImportError:
    cv2 = None
try:
    import scipy.ndimage
except ImportError:
    scipy = None

REPEATS = int(os.environ.get("REPEATS", "5"))
SIZE = 4096


def kernel_length(radius):
    """The program's: 2 ceil(2 sigma - 1/2) + 1 taps, sigma = |radius| + 1."""
    return 2 * math.ceil(2 * (abs(radius) + 1) - 0.5) + 1


def field(size):
    """A lit field: a slope of light over fine texture, seeded."""
    rows, columns = numpy.mgrid[0:size, 0:size].astype(numpy.float32)
    light = 70 + 120 * (rows + columns) / (2 * size)
    texture = numpy.random.default_rng(1).integers(-30, 31, size=(size, size))
    return numpy.clip(light + texture, 1, 255).astype(numpy.uint8)


def best(call):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def background_mode(counts):
    counts = counts.copy()
    counts[0] = 0
    return int(numpy.argmax(counts))


def opencv_correct(image, radius):
    length = kernel_length(radius)
    blurred = cv2.GaussianBlur(image, (length, length), abs(radius) + 1)
    mode = background_mode(cv2.calcHist([blurred], [0], None, [256], [0, 256]).ravel())
    return cv2.divide(image, blurred, scale=mode)


def scipy_correct(image, radius):
    sigma = abs(radius) + 1
    reach = (kernel_length(radius) - 1) // 2
    blurred = scipy.ndimage.gaussian_filter(image, sigma, truncate=reach / sigma)
    mode = background_mode(numpy.bincount(blurred.ravel(), minlength=256))
    with numpy.errstate(divide="ignore", invalid="ignore"):
        quotient = image / blurred.astype(numpy.float32) * mode + 0.5
    return numpy.clip(numpy.nan_to_num(quotient, posinf=255), 0, 255).astype(numpy.uint8)


def measure(image, radius, cpus):
    threads = len(cpus)
    os.sched_setaffinity(0, cpus)
    if cv2 is not None:
        cv2.setNumThreads(threads)
    ours = best(lambda: shadefix.correct(image, radius, threads=threads))
    where = f"{SIZE}x{SIZE}, radius {radius}, {threads} thread{'s' if threads > 1 else ''}"
    print(f"shadefix.correct, {where}: {ours:.1f} ms")
    for name, peer in (("OpenCV GaussianBlur + divide", opencv_correct if cv2 else None),
                       ("SciPy gaussian_filter + numpy", scipy_correct if scipy else None)):
        if peer is None:
            print(f"  {name}: not installed")
            continue
        theirs = best(lambda: peer(image, radius))
        print(f"  {name}: {theirs:.1f} ms; shadefix / {name.split()[0]} = {ours / theirs:.2f}")


def main():
    allowed = sorted(os.sched_getaffinity(0))
    many = set(allowed[:8])
    one = {allowed[-1]}
    image = field(SIZE)
    print(f"== shadefix in Python against OpenCV {cv2.__version__ if cv2 else '-'} and "
          f"SciPy {scipy.__version__ if scipy else '-'}, best of {REPEATS} (times in ms; "
          "a ratio below 1: shadefix is faster)")
    measure(image, 25, many)
    measure(image, 25, one)
    measure(image, 5, one)
    os.sched_setaffinity(0, set(allowed))


if __name__ == "__main__":
    main()
