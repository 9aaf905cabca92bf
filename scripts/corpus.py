#!/usr/bin/python3
"""The corpus test: real files through the program, each judged by what a
plain FreeImage load of the same bytes does.

Usage: corpus.py BUILD_DIR SHADEFIX SHADEFIX_REFERENCE

It gathers the test images of Debian source packages (apt-get source, with
the package lists that scripts/build-fuzz-freeimage.sh keeps) and writes more
with Debian's writers (Pillow, tifffile, ImageMagick, GraphicsMagick, netpbm,
libtiff's tools, exiftool), among them 8-bit greyscale copies of real photos
that keep their metadata and 16-bit greyscale copies of a few, each written
by every writer that writes 16-bit grey. Each file is loaded once by
tools/plain_load.cpp built against the instrumented FreeImage, in a process
of its own with a time limit: a clean 8-bit greyscale load means the program
must correct the file, to the bytes that shadefix_reference (the plain
arithmetic) writes; a clean 16-bit greyscale load (FIT_UINT16) means the
program must answer it as a colour mode it does not correct, and correct it
with --16-bit to the bytes of shadefix_reference --16-bit; any other load
means the ending it implies; a sanitizer report, a crash or a time-out
means the program must refuse the file, or mend and correct it, and never
die. tests/corpus_exceptions.tsv lists the files that end otherwise, by
package, path pattern and plain load, each with its reason.

The files and their plain loads are kept in BUILD_DIR/../corpus/KEY, KEY
made from the package versions, the writers' versions, FreeImage's and this
script's own, so a second run only runs the program.
"""

import concurrent.futures
import contextlib
import fcntl
import fnmatch
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Where each source package keeps its test images.
SOURCE_PACKAGES = {
    "pillow": ["Tests/images/*"],
    "libimage-exiftool-perl": ["t/images/*"],
    "giflib": ["pic/*", "tests/*"],
    "libjpeg-turbo": ["testimages/*"],
    "libpng1.6": ["contrib/*"],
    "tiff": ["test/images/*"],
    "libexif": ["test/*"],
    "netpbm-free": ["test/*"],
    "graphicsmagick": ["www/images/*", "tests/*", "PerlMagick/t/*"],
}

# Debian packages whose programs write files here; their versions key the
# cache with the source packages'.
WRITER_PACKAGES = [
    "python3-pil", "python3-tifffile", "imagemagick-6.q16", "graphicsmagick", "netpbm",
    "libtiff-tools", "libimage-exiftool-perl", "libfreeimage3",
]

IMAGE_EXTENSIONS = {
    "png", "gif", "jpg", "jpeg", "jpe", "jfif", "tif", "tiff", "bmp", "dib", "pbm", "pgm", "ppm",
    "pnm", "pcx", "tga", "ico", "psd", "xpm", "xbm", "dds", "ras", "sun", "sgi", "rgb", "bw", "iff",
    "lbm", "jp2", "j2k", "j2c", "jpc", "jxr", "wdp", "hdp", "webp", "exr", "hdr", "pfm", "pct",
    "pict", "mng", "jng", "cut", "wbmp", "koa", "pcd", "g3", "nef", "cr2", "crw", "dng", "erf",
    "mrw", "orf", "raf", "x3f", "pef", "arw", "srw", "rw2", "3fr", "mos", "kdc", "dcr",
}

# Larger files would only slow a cold run (every one is loaded under the
# sanitizers); none of the packages' test images of interest is larger.
MAX_FILE_BYTES = 1_500_000
LOAD_SECONDS = 20
RUN_SECONDS = 60
RADIUS = "3"

PALETTIZED = "This is a palettized 8-bit bitmap - convert it to greyscale."


def run(command, **options):
    return subprocess.run(command, check=True, **options)


def apt_options(build):
    apt = os.path.join(build, "..", "fuzz-freeimage", "apt")
    return ["-o", "Dir::Etc::SourceList=/dev/null", "-o", f"Dir::Etc::SourceParts={apt}/sources",
            "-o", f"Dir::State::Lists={apt}/lists", "-o", f"Dir::Cache={apt}/cache",
            "-o", "Debug::NoLocking=1", "-o", "DPkg::Lock::Timeout=600"]


def source_versions(build, package):
    out = subprocess.run(["apt-cache", *apt_options(build), "showsrc", package],
                         capture_output=True, text=True).stdout
    return re.findall(r"^Version: (\S+)$", out, re.M)


def installed_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else "none"


def cache_key(build):
    parts = [f"{p}={','.join(source_versions(build, p))}" for p in sorted(SOURCE_PACKAGES)]
    parts += [f"{p}={installed_version(p)}" for p in WRITER_PACKAGES]
    with open(os.path.abspath(__file__), "rb") as script:
        parts.append(hashlib.sha256(script.read()).hexdigest())
    parts.append(hashlib.sha256(open(os.path.join(ROOT, "tools", "plain_load.cpp"), "rb").read())
                 .hexdigest())
    return hashlib.sha256("\n".join(parts).encode()).hexdigest()[:16]


def is_image_name(path):
    return path.rsplit(".", 1)[-1].lower() in IMAGE_EXTENSIONS if "." in path else False


def gather_package(build, package, patterns, files):
    """The package's test images, from the first of its versions that the
    archive still serves (a security update may have replaced one)."""
    with tempfile.TemporaryDirectory(dir=build) as work:
        for version in source_versions(build, package):
            got = subprocess.run(["apt-get", *apt_options(build), "source", "-qq",
                                  f"{package}={version}"], cwd=work, capture_output=True)
            if got.returncode == 0:
                break
        else:
            sys.exit(f"corpus: apt-get source {package} failed")
        tree = next(os.path.join(work, d) for d in os.listdir(work)
                    if os.path.isdir(os.path.join(work, d)))
        for directory, _, names in os.walk(tree):
            for name in names:
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, tree)
                if not any(fnmatch.fnmatch(relative, p + "*") for p in patterns):
                    continue
                if not is_image_name(name) or os.path.islink(path):
                    continue
                if os.path.getsize(path) > MAX_FILE_BYTES:
                    continue
                target = os.path.join(files, package, relative)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)


def grey_pixels(width, height):
    import numpy as np
    x, y = np.meshgrid(np.arange(width), np.arange(height))
    light = 200 - (x * 90 // max(width, 1)) - (y * 60 // max(height, 1))
    cells = ((x // 9 + y // 7) % 3 == 0) * 60
    return np.clip(light - cells + (x * 7 + y * 13) % 17, 0, 255).astype("uint8")


def write_with_pillow(out):
    from PIL import Image
    os.makedirs(out, exist_ok=True)
    sizes = [(1, 1), (7, 5), (37, 23), (64, 48), (200, 150), (513, 17)]
    for width, height in sizes:
        grey = Image.fromarray(grey_pixels(width, height), "L")
        stem = os.path.join(out, f"grey-{width}x{height}")
        for compression in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits", "jpeg"]:
            options = {} if compression == "raw" else {"compression": compression}
            grey.save(f"{stem}-{compression}.tif", **options)
        grey.save(f"{stem}-dpi.tif", dpi=(300, 300), compression="tiff_lzw")
        grey.save(f"{stem}-pages.tif", save_all=True, append_images=[grey, grey])
        grey.save(f"{stem}.png")
        grey.save(f"{stem}-optimised.png", optimize=True)
        grey.save(f"{stem}-dpi.png", dpi=(72, 72))
        grey.save(f"{stem}.bmp")
        grey.save(f"{stem}.gif")
        grey.save(f"{stem}.pgm")
        for quality in [10, 75, 95]:
            grey.save(f"{stem}-q{quality}.jpg", quality=quality)
        grey.save(f"{stem}-progressive.jpg", progressive=True)
        grey.save(f"{stem}.tga")
        grey.save(f"{stem}-rle.tga", compression="tga_rle")
        grey.save(f"{stem}.pcx")
        grey.save(f"{stem}.webp", lossless=True)
        if width >= 7:
            grey.save(f"{stem}.jp2")
            grey.save(f"{stem}.ico") if width <= 256 else None
        grey.convert("1").save(f"{stem}-1bit.png")
        grey.convert("1").save(f"{stem}.pbm")
        grey.convert("RGB").save(f"{stem}-rgb.png")
        grey.convert("RGB").save(f"{stem}-rgb.jpg")
        grey.convert("P").save(f"{stem}-palette.png")
        grey.convert("LA").save(f"{stem}-alpha.png")
        grey.convert("I;16").save(f"{stem}-16bit.png")
        grey.convert("I;16").save(f"{stem}-16bit.tif")
        grey.convert("F").save(f"{stem}-float.tif")
        grey.convert("CMYK").save(f"{stem}-cmyk.tif")


def write_with_tifffile(out):
    import numpy as np
    import tifffile
    os.makedirs(out, exist_ok=True)
    grey = grey_pixels(64, 48)
    variants = {
        "plain": {}, "big-endian": {"byteorder": ">"}, "bigtiff": {"bigtiff": True},
        "zlib": {"compression": "zlib"},
        "tiled": {"tile": (16, 16)},
        "strips": {"rowsperstrip": 5}, "dated": {"datetime": "2024:01:02 03:04:05"},
        "described": {"description": "cells under a lamp"}, "resolution": {"resolution": (300, 300)},
        "miniswhite": {"photometric": "miniswhite"},
    }
    for name, options in variants.items():
        options.setdefault("photometric", "minisblack")
        tifffile.imwrite(os.path.join(out, f"grey-{name}.tif"), grey, **options)
    tifffile.imwrite(os.path.join(out, "grey-16bit.tif"), grey.astype("uint16") * 257,
                     photometric="minisblack")
    tifffile.imwrite(os.path.join(out, "grey-float.tif"), grey.astype("float32"),
                     photometric="minisblack")
    tifffile.imwrite(os.path.join(out, "grey-pages.tif"), np.stack([grey, grey]),
                     photometric="minisblack")
    tifffile.imwrite(os.path.join(out, "rgb.tif"), np.stack([grey] * 3, axis=-1),
                     photometric="rgb")
    tifffile.imwrite(os.path.join(out, "grey-alpha.tif"), np.stack([grey, grey], axis=-1),
                     photometric="minisblack", extrasamples=[2])


def write_with_programs(files, out):
    """ImageMagick, GraphicsMagick, netpbm, libtiff's tools and exiftool on a
    grey PNG of Pillow's, and grey copies of the packages' colour photos."""
    seed = os.path.join(files, "pillow-writer", "grey-200x150.png")
    magick = os.path.join(out, "imagemagick")
    graphics = os.path.join(out, "graphicsmagick")
    netpbm = os.path.join(out, "netpbm")
    tifftools = os.path.join(out, "libtiff-tools")
    exif = os.path.join(out, "exiftool")
    for directory in [magick, graphics, netpbm, tifftools, exif]:
        os.makedirs(directory, exist_ok=True)
    formats = ["tif", "png", "gif", "bmp", "pgm", "pcx", "tga", "sgi", "sun", "jpg", "jp2", "psd",
               "xpm", "ico", "webp", "miff", "pam", "dds"]
    for extension in formats:
        for variant, options in [("", []), ("-rle", ["-compress", "RLE"]),
                                 ("-zip", ["-compress", "Zip"])]:
            if variant and extension not in ("tif", "tga", "sgi", "bmp"):
                continue
            target = os.path.join(magick, f"grey{variant}.{extension}")
            subprocess.run(["convert-im6.q16", seed, "-type", "Grayscale", "-depth", "8", *options,
                            target], capture_output=True)
            target = os.path.join(graphics, f"grey{variant}.{extension}")
            subprocess.run(["gm", "convert", seed, "-type", "Grayscale", "-depth", "8", *options,
                            target], capture_output=True)
    pgm = os.path.join(netpbm, "ramp.pgm")
    with open(pgm, "wb") as ramp:
        run(["pgmramp", "-diagonal", "120", "80"], stdout=ramp)
    with open(os.path.join(netpbm, "noise.pgm"), "wb") as noise:
        run(["pgmnoise", "-randomseed", "1", "50", "40"], stdout=noise)
    with open(os.path.join(netpbm, "plain.pgm"), "wb") as plain:
        run(["pamtopnm", "-plain", pgm], stdout=plain)
    with open(os.path.join(netpbm, "blank.pbm"), "wb") as blank:
        run(["pbmmake", "-white", "30", "20"], stdout=blank)
    with open(os.path.join(netpbm, "plain.pbm"), "wb") as plain:
        run(["pbmmake", "-plain", "-gray", "30", "20"], stdout=plain)
    for tool, extension, options in [("pnmtotiff", "tif", []), ("pnmtotiff", "lzw.tif", ["-lzw"]),
                                     ("pnmtotiff", "packbits.tif", ["-packbits"]),
                                     ("pnmtopng", "png", []), ("pnmtorast", "ras", []),
                                     ("pnmtosgi", "sgi", []), ("pnmtojpeg", "jpg", []),
                                     ("ppmtopcx", "pcx", []), ("ppmtotga", "tga", ["-mono"]),
                                     ("pgmtopgm", "pgm", [])]:
        with open(os.path.join(netpbm, f"ramp-{tool}.{extension}"), "wb") as target:
            subprocess.run([tool, *options, pgm], stdout=target, stderr=subprocess.DEVNULL)
    tiff = os.path.join(files, "pillow-writer", "grey-200x150-raw.tif")
    for name, options in [("lzw", ["-c", "lzw"]), ("zip", ["-c", "zip"]),
                          ("packbits", ["-c", "packbits"]), ("tiled", ["-t"]),
                          ("strips", ["-r", "8"]), ("big-endian", ["-B"]),
                          ("predictor", ["-c", "lzw:2"]), ("jpeg", ["-c", "jpeg"]),
                          ("bigtiff", ["-8"]), ("separate", ["-p", "separate"])]:
        subprocess.run(["tiffcp", *options, tiff, os.path.join(tifftools, f"grey-{name}.tif")],
                       capture_output=True)
    # Metadata as exiftool writes it, into grey files of other writers.
    sources = [os.path.join(files, "pillow-writer", "grey-64x48-tiff_lzw.tif"),
               os.path.join(out, "tifffile", "grey-big-endian.tif"),
               os.path.join(files, "pillow-writer", "grey-64x48-q75.jpg"),
               os.path.join(files, "pillow-writer", "grey-64x48.png")]
    tags = {
        "iptc": ["-IPTC:Caption-Abstract=a caption.", "-IPTC:Keywords=cells"],
        "iptc-padded": ["-IPTC:Caption-Abstract=a caption", "-IPTC:Keywords=cells"],
        "xmp": ["-XMP:Description=cells", "-XMP:Creator=shadefix"],
        "exif": ["-EXIF:Make=Canon", "-EXIF:Model=Canon EOS 5D", "-EXIF:DateTimeOriginal=2024:01:02 03:04:05",
                 "-EXIF:Artist=someone"],
        "gps": ["-GPSLatitude=47.5", "-GPSLongitude=8.5", "-GPSLatitudeRef=N", "-GPSLongitudeRef=E"],
        "comment": ["-Comment=a comment", "-ImageDescription=a description"],
    }
    for source in sources:
        base, extension = os.path.splitext(os.path.basename(source))
        for name, options in tags.items():
            target = os.path.join(exif, f"{base}-{name}{extension}")
            subprocess.run(["exiftool", "-q", "-q", *options, "-o", target, source],
                           capture_output=True)
    # 8-bit grey copies of the packages' colour photos and scans, with their
    # metadata (ImageMagick keeps every profile unless told to strip them).
    photos = os.path.join(out, "grey-copies")
    os.makedirs(photos, exist_ok=True)
    for package in ["libimage-exiftool-perl", "libexif", "libjpeg-turbo", "tiff", "pillow"]:
        top = os.path.join(files, package)
        for directory, _, names in os.walk(top):
            for name in sorted(names):
                if name.rsplit(".", 1)[-1].lower() not in ("jpg", "jpeg", "tif", "tiff"):
                    continue
                source = os.path.join(directory, name)
                target = os.path.join(photos, package + "-" + os.path.relpath(source, top)
                                      .replace(os.sep, "-"))
                subprocess.run(["convert-im6.q16", source + "[0]", "-colorspace", "Gray", "-type",
                                "Grayscale", "-depth", "8", target],
                               capture_output=True, timeout=60)


def write_16_bit_copies(files, out):
    """16-bit greyscale copies of real photos, their samples made in
    ImageMagick's 16-bit arithmetic (grey from colour, a resize), so that the
    low bytes are not copies of the high ones. The first photo goes through
    every writer that writes 16-bit grey and their layouts; the others, a
    16-bit photo and one enlarged to an odd size, through ImageMagick's and
    GraphicsMagick's main formats."""
    import numpy as np
    import tifffile
    from PIL import Image
    os.makedirs(out, exist_ok=True)
    photos = [("testorig", os.path.join(files, "libjpeg-turbo", "testimages", "testorig.jpg"), []),
              ("rgb-16b", os.path.join(files, "tiff", "test", "images", "rgb-3c-16b.tiff"), []),
              ("hopper-517x389", os.path.join(files, "pillow", "Tests", "images", "hopper.jpg"),
               ["-resize", "517x389!"])]
    grey = ["-colorspace", "Gray", "-type", "Grayscale", "-depth", "16"]
    for name, photo, options in photos:
        stem = os.path.join(out, name)
        for variant, compress in [("", []), ("-zip", ["-compress", "Zip"]),
                                  ("-lzw", ["-compress", "LZW"]), ("-rle", ["-compress", "RLE"])]:
            for extension in ["tif"] if variant else ["png", "tif", "pgm"]:
                run(["convert-im6.q16", photo + "[0]", *options, *grey, *compress,
                     f"{stem}-imagemagick{variant}.{extension}"], capture_output=True, timeout=60)
        # GraphicsMagick keeps a JPEG's compression in a TIFF unless told.
        for variant, compress in [("", ["-compress", "None"]), ("-lzw", ["-compress", "LZW"])]:
            for extension in ["tif"] if variant else ["png", "tif", "pgm"]:
                run(["gm", "convert", photo, *options, *grey, *compress,
                     f"{stem}-graphicsmagick{variant}.{extension}"], capture_output=True,
                    timeout=60)
    stem = os.path.join(out, photos[0][0])
    tiff = f"{stem}-imagemagick.tif"
    pgm = f"{stem}-imagemagick.pgm"
    samples = tifffile.imread(tiff)
    assert samples.dtype == np.uint16 and samples.ndim == 2 and (samples % 257).any()
    pillow = Image.fromarray(samples)
    assert pillow.mode == "I;16"
    pillow.save(f"{stem}-pillow.png")
    for compression in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"]:
        pillow.save(f"{stem}-pillow-{compression}.tif", compression=compression)
    pillow.save(f"{stem}-pillow-dpi.tif", dpi=(300, 300))
    variants = {
        "plain": {}, "big-endian": {"byteorder": ">"}, "bigtiff": {"bigtiff": True},
        "zlib": {"compression": "zlib"}, "predictor": {"compression": "zlib", "predictor": True},
        "lzma": {"compression": "lzma"}, "tiled": {"tile": (32, 32)},
        "strips": {"rowsperstrip": 5}, "miniswhite": {"photometric": "miniswhite"},
        "resolution": {"resolution": (300, 300)},
    }
    for variant, options in variants.items():
        options.setdefault("photometric", "minisblack")
        tifffile.imwrite(f"{stem}-tifffile-{variant}.tif", samples, **options)
    tifffile.imwrite(f"{stem}-tifffile-pages.tif", np.stack([samples, samples[::-1]]),
                     photometric="minisblack")
    for tool, extension, options in [("pamtopnm", "pgm", ["-plain"]), ("pnmtopng", "png", []),
                                     ("pnmtotiff", "tif", []), ("pnmtotiff", "lzw.tif", ["-lzw"])]:
        with open(f"{stem}-netpbm-{tool}.{extension}", "wb") as target:
            run([tool, *options, pgm], stdout=target, stderr=subprocess.DEVNULL)
    for variant, options in [("lzw", ["-c", "lzw"]), ("zip", ["-c", "zip"]),
                             ("packbits", ["-c", "packbits"]), ("tiled", ["-t"]),
                             ("strips", ["-r", "8"]), ("big-endian", ["-B"]),
                             ("predictor", ["-c", "lzw:2"]), ("zip-predictor", ["-c", "zip:2"]),
                             ("bigtiff", ["-8"])]:
        run(["tiffcp", *options, tiff, f"{stem}-tiffcp-{variant}.tif"], capture_output=True)


@contextlib.contextmanager
def instrumented_build_held(build):
    """The corpus and the TIFF table (scripts/tiff_table.py) run at once
    under ctest -j, and both build the instrumented FreeImage and the plain
    loader into the same place: one builds while the other waits."""
    with open(os.path.join(build, "instrumented-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def instrumented_freeimage(build):
    """Built once (the fuzz targets link it too); its package lists are the
    ones apt-get source uses here."""
    library = os.path.join(build, "..", "fuzz-freeimage")
    with instrumented_build_held(build):
        run(["bash", os.path.join(ROOT, "scripts", "build-fuzz-freeimage.sh"), library])
    return library


def plain_loader(build):
    """tools/plain_load.cpp against the instrumented FreeImage."""
    library = os.path.join(build, "..", "fuzz-freeimage")
    loader = os.path.join(build, "corpus_plain_load")
    libraries = subprocess.run(["pkg-config", "--libs", "libjpeg", "libopenjp2", "libpng", "libraw",
                                "libtiff-4", "libwebpmux", "OpenEXR", "zlib"],
                               check=True, capture_output=True, text=True).stdout.split()
    # Built beside and then renamed over the last one, which the other test
    # may be running meanwhile.
    with instrumented_build_held(build):
        run(["clang++-14", "-O1", "-g", "-fsanitize=address,undefined",
             "-fno-sanitize=alignment,pointer-overflow", f"-I{library}/include",
             os.path.join(ROOT, "tools", "plain_load.cpp"), f"{library}/lib/libfreeimage.a",
             *libraries, "-ljxrglue", "-ljpegxr", "-lm", "-fopenmp=libomp", "-o",
             loader + ".new"])
        os.replace(loader + ".new", loader)
    return loader


def plain_load(loader, path):
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1",
                       UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=0")
    # A slow, busy machine (two cores, every load at once, the instrumented
    # LibRaw on a raw file) can pass the limit without a hang: a load that
    # does is given a second, longer try before it counts as one.
    got = None
    for seconds in (LOAD_SECONDS, LOAD_SECONDS * 6):
        try:
            got = subprocess.run([loader, path], capture_output=True, text=True,
                                 errors="replace", timeout=seconds, env=environment)
            break
        except subprocess.TimeoutExpired:
            continue
    if got is None:
        return "hang"
    if got.returncode != 0 or "runtime error" in got.stderr or "ERROR: " in got.stderr:
        return "fault"
    line = got.stdout.strip().split("\t")[-1] if got.stdout.strip() else "fault"
    words = line.split()
    if words[0] != "loaded":
        return "failed" if words[0] == "failed" else "unknown"
    bits, image_type, colour = words[1], words[2], words[3]
    if bits == "8" and image_type == "1":
        return "grey" if colour == "1" else "palettized"
    if bits == "16" and image_type == "2":
        return "grey16"
    return "colour"


def gather(build, cache):
    files = os.path.join(cache, "files")
    if os.path.exists(os.path.join(cache, "expected.tsv")):
        return
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(files)
    for package, patterns in SOURCE_PACKAGES.items():
        gather_package(build, package, patterns, files)
    write_with_pillow(os.path.join(files, "pillow-writer"))
    write_with_tifffile(os.path.join(files, "tifffile"))
    write_with_programs(files, files)
    write_16_bit_copies(files, os.path.join(files, "grey16-copies"))
    loader = plain_loader(build)
    paths = sorted(os.path.relpath(os.path.join(d, n), files)
                   for d, _, names in os.walk(files) for n in names)
    paths = [p for p in paths if os.path.getsize(os.path.join(files, p)) > 0]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        loads = list(pool.map(lambda p: plain_load(loader, os.path.join(files, p)), paths))
    with open(os.path.join(cache, "expected.tsv.new"), "w") as table:
        for path, load in zip(paths, loads):
            table.write(f"{path}\t{load}\n")
    os.rename(os.path.join(cache, "expected.tsv.new"), os.path.join(cache, "expected.tsv"))


def ending_of(status, out, wrote):
    lines = out.rstrip("\n").split("\n") if out else [""]
    last = lines[-1]
    if status == 0 and wrote:
        return "corrected"
    if status < 0 or status > 1:
        return f"status {status}"
    if last == "Unsupported color mode.":
        return "colour"
    if last == PALETTIZED:
        return "palettized"
    if last.endswith("not found."):
        return "failed"
    if "is too large: correcting" in last:
        return "too large"
    if "is not in an image format that can be read." in last:
        return "unknown"
    if "is not read: it is a damaged" in last:
        return "refused damaged"
    if "is not read: it is a" in last:
        return "refused layout"
    if "format, which is not read" in last:
        return "refused format"
    if "the run stopped on signal" in last:
        return "stopped"
    return "other: " + last[:80]


# What a plain load implies for the program's ending.
ALLOWED = {
    "grey": {"corrected"},
    "palettized": {"palettized"},
    "colour": {"colour"},
    # Without --16-bit, a 16-bit grey image is a colour mode not corrected.
    "grey16": {"colour"},
    "failed": {"failed", "too large", "refused damaged"},
    "unknown": {"unknown"},
    # Refused, or mended and then corrected or answered as the mended file
    # loads (Pillow's palette TIFFs lack SamplesPerPixel too).
    "fault": {"refused damaged", "refused layout", "refused format", "corrected", "palettized"},
    "hang": {"refused damaged", "refused layout", "refused format"},
}


def read_exceptions():
    rows = []
    with open(os.path.join(ROOT, "tests", "corpus_exceptions.tsv")) as table:
        for line in table:
            if line.startswith("#") or not line.strip():
                continue
            package, pattern, load, ending, reason = line.rstrip("\n").split("\t")
            rows.append((package, pattern, load, set(ending.split(",")), reason))
    return rows


def run_on(program, options, source, target, seconds):
    """The program's ending on `source`, written to `target`, and the bytes
    it wrote (None where it wrote nothing)."""
    if os.path.exists(target):
        os.remove(target)
    try:
        got = subprocess.run([program, *options, "-o", target, "--", source, RADIUS, "0", "0"],
                             capture_output=True, text=True, errors="replace", timeout=seconds)
    except subprocess.TimeoutExpired:
        return "hang", None
    wrote = os.path.exists(target)
    ending = ending_of(got.returncode, got.stdout, wrote)
    if not wrote:
        return ending, None
    with open(target, "rb") as written:
        return ending, written.read()


def judged_run(shadefix, reference, options, source, allowed, work):
    """The program's ending with `options`, and whether it is one of
    `allowed` (and where it corrected, to the reference program's bytes)."""
    ending, ours = run_on(shadefix, options, source, os.path.join(work, "ours.tif"), RUN_SECONDS)
    same = ending in allowed
    if same and ending == "corrected":
        _, theirs = run_on(reference, options, source, os.path.join(work, "theirs.tif"),
                           RUN_SECONDS * 4)
        same = theirs == ours
        if not same:
            ending = "corrected, but not to the reference's bytes"
    return ending, same


# With --16-bit, a 16-bit grey load must be corrected; the files of other
# loads are not run with it.
ALLOWED_16_BIT = {"grey16": {"corrected"}}


def judge(files, path, load, shadefix, reference, exceptions):
    package, _, inner = path.partition("/")
    source = os.path.join(files, path)
    excepted = set()
    for row_package, pattern, row_load, endings, _ in exceptions:
        if (fnmatch.fnmatch(package, row_package) and fnmatch.fnmatch(inner, pattern) and
                fnmatch.fnmatch(load, row_load)):
            excepted |= endings
    with tempfile.TemporaryDirectory() as work:
        ending, same = judged_run(shadefix, reference, [], source, ALLOWED[load] | excepted, work)
        if load in ALLOWED_16_BIT:
            ending_16, same_16 = judged_run(shadefix, reference, ["--16-bit"], source,
                                            ALLOWED_16_BIT[load] | excepted, work)
            ending = f"{ending}, with --16-bit {ending_16}"
            same = same and same_16
    return path, load, ending, same


def main():
    build, shadefix, reference = (os.path.abspath(a) for a in sys.argv[1:4])
    instrumented_freeimage(build)
    caches = os.path.join(build, "..", "corpus")
    key = cache_key(build)
    for old in os.listdir(caches) if os.path.isdir(caches) else []:
        if old != key:
            shutil.rmtree(os.path.join(caches, old), ignore_errors=True)
    cache = os.path.join(caches, key)
    gather(build, cache)
    files = os.path.join(cache, "files")
    with open(os.path.join(cache, "expected.tsv")) as table:
        expected = [line.rstrip("\n").split("\t") for line in table]
    exceptions = read_exceptions()
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        results = list(pool.map(lambda e: judge(files, e[0], e[1], shadefix, reference, exceptions),
                                expected))
    counts = {}
    sources = set()
    failures = []
    for path, load, ending, same in results:
        sources.add(path.split("/")[0])
        counts[(load, ending)] = counts.get((load, ending), 0) + 1
        if not same:
            failures.append(f"  {path}: the plain load gave {load}, the program {ending}")
    print(f"corpus: {len(results)} files from {len(sources)} packages and writers "
          f"({', '.join(sorted(sources))})")
    for (load, ending), count in sorted(counts.items()):
        print(f"  {count:5d}  plain load {load:10s}  program {ending}")
    if failures:
        print(f"corpus: {len(failures)} files did not end as their plain load implies:")
        print("\n".join(failures))
        return 1
    if len(results) < 1000 or len(sources) < 10:
        print("corpus: fewer than 1000 files or 10 sources")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
