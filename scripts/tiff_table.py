#!/usr/bin/python3
"""The TIFF layout table: a small TIFF of every layout that decides how
FreeImage loads one, each through the program and judged, as the corpus test
judges its files (scripts/corpus.py, whose code this uses), by what a plain
FreeImage load of it does.

Usage: tiff_table.py BUILD_DIR SHADEFIX SHADEFIX_REFERENCE TIFF_LAYOUTS

TIFF_LAYOUTS (tools/tiff_layouts.cpp) writes the files with libtiff: bits per
sample 1-16 and 32, 1 to 5 samples a pixel (the extra ones marked alpha or
not), photometric interpretations 0 to 5, both planar configurations, strips
and tiles, and no compression, LZW or Deflate. Each file is loaded once by
tools/plain_load.cpp against the instrumented FreeImage, in a process of its
own; the files and their loads are kept in BUILD_DIR/../tiff-table/KEY, KEY
made from the versions of libtiff and FreeImage and of the code that writes
and judges them, so a second run only runs the program.
"""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys

import corpus

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = "tiff-layouts"
# Every layout tools/tiff_layouts.cpp writes: fewer means it lost some.
LAYOUTS = 9996


def cache_key():
    parts = [f"{p}={corpus.installed_version(p)}" for p in ["libtiff6", "libfreeimage3"]]
    for source in [os.path.join(HERE, "tiff_table.py"), os.path.join(HERE, "corpus.py"),
                   os.path.join(corpus.ROOT, "tools", "plain_load.cpp"),
                   os.path.join(corpus.ROOT, "tools", "tiff_layouts.cpp")]:
        with open(source, "rb") as code:
            parts.append(hashlib.sha256(code.read()).hexdigest())
    return hashlib.sha256("\n".join(parts).encode()).hexdigest()[:16]


def gather(build, cache, writer):
    if os.path.exists(os.path.join(cache, "expected.tsv")):
        return
    shutil.rmtree(cache, ignore_errors=True)
    files = os.path.join(cache, "files", WRITER)
    os.makedirs(files)
    names = subprocess.run([writer, files], check=True, capture_output=True,
                           text=True).stdout.split()
    loader = corpus.plain_loader(build)
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        loads = list(pool.map(lambda n: corpus.plain_load(loader, os.path.join(files, n)), names))
    with open(os.path.join(cache, "expected.tsv.new"), "w") as table:
        for name, load in zip(names, loads):
            table.write(f"{WRITER}/{name}\t{load}\n")
    os.rename(os.path.join(cache, "expected.tsv.new"), os.path.join(cache, "expected.tsv"))


def main():
    build, shadefix, reference, writer = (os.path.abspath(a) for a in sys.argv[1:5])
    corpus.instrumented_freeimage(build)
    caches = os.path.join(build, "..", "tiff-table")
    key = cache_key()
    for old in os.listdir(caches) if os.path.isdir(caches) else []:
        if old != key:
            shutil.rmtree(os.path.join(caches, old), ignore_errors=True)
    cache = os.path.join(caches, key)
    gather(build, cache, writer)
    files = os.path.join(cache, "files")
    with open(os.path.join(cache, "expected.tsv")) as table:
        expected = [line.rstrip("\n").split("\t") for line in table]
    exceptions = corpus.read_exceptions()
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        results = list(pool.map(
            lambda e: corpus.judge(files, e[0], e[1], shadefix, reference, exceptions), expected))
    counts = {}
    failures = []
    for path, load, ending, same in results:
        counts[(load, ending)] = counts.get((load, ending), 0) + 1
        if not same:
            failures.append(f"  {path}: the plain load gave {load}, the program {ending}")
    print(f"tiff table: {len(results)} layouts")
    for (load, ending), count in sorted(counts.items()):
        print(f"  {count:5d}  plain load {load:10s}  program {ending}")
    if failures:
        print(f"tiff table: {len(failures)} layouts did not end as their plain load implies:")
        print("\n".join(failures))
        return 1
    if len(results) != LAYOUTS:
        print(f"tiff table: {len(results)} layouts written, not {LAYOUTS}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
