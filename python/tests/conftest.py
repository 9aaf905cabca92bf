"""Running the shadefix program on an array, for comparing the module with it."""

import os
import subprocess
from pathlib import Path

import numpy
import pytest
from PIL import Image

PROGRAM = os.environ.get("SHADEFIX_PROGRAM", "shadefix")


class Program:
    def __init__(self, directory: Path):
        self.directory = directory

    def run(self, image, arguments, options=()):
        """The program's (status, standard output, filtered.tif's pixels or None)
        for `image` written as a greyscale PNG of its depth (8 bits for uint8,
        16 for uint16), with these arguments after the input file (radius
        first) and these options before it."""
        self.directory.mkdir(exist_ok=True)
        for old in self.directory.iterdir():
            old.unlink()
        pixels = numpy.ascontiguousarray(image)
        mode = "I;16" if pixels.dtype == numpy.uint16 else "L"
        Image.fromarray(pixels, mode=mode).save(self.directory / "in.png")
        done = subprocess.run(
            [PROGRAM, *options, "in.png", *[str(a) for a in arguments]],
            cwd=self.directory, capture_output=True, text=True, timeout=60)
        result = self.directory / "filtered.tif"
        pixels = numpy.asarray(Image.open(result)) if result.exists() else None
        if pixels is not None and image.dtype == numpy.uint16:
            pixels = pixels.astype(numpy.uint16)
        return done.returncode, done.stdout, pixels

    def corrected(self, image, radius, rescale_mode=0, rescale_ratio=3, options=()):
        status, out, pixels = self.run(
            image, [radius, 1, 1, rescale_mode, rescale_ratio], options)
        assert (status, out) == (0, ""), out
        return pixels

    def version(self):
        return subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout

    def message(self, image, arguments, options=()):
        """The one line the program prints when it refuses the run."""
        status, out, pixels = self.run(image, arguments, options)
        assert status != 0 and pixels is None
        return out.strip()


@pytest.fixture
def program(tmp_path):
    return Program(tmp_path / "run")
