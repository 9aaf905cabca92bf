"""Flat-field correction of 8-bit and 16-bit greyscale numpy arrays with the shadefix engine.

``correct(image, radius)`` gives exactly the pixels the shadefix program
writes for the same image; ``background(image, radius)`` the blur it divides
by. Rows are read as the program reads a PNG: the array's first row is the
top of the picture. Reading and writing files is left to imageio, tifffile
or Pillow.
"""

from ._shadefix import __version__, background, correct

__all__ = ["__version__", "background", "correct"]
