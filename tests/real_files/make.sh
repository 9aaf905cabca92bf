#!/usr/bin/env bash
# How the real writers' files in this directory were made (Debian 12's
# python3-pil 9.4, python3-tifffile 2022.10, libimage-exiftool-perl 12.57,
# libtiff-tools 4.5); run it to make them again. Each is 40 x 30 pixels of
# grey (x * 7 + y * 13) mod 256.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
/usr/bin/python3 - <<'PY'
import numpy as np
import tifffile
from PIL import Image
x, y = np.meshgrid(np.arange(40), np.arange(30))
grey = ((x * 7 + y * 13) % 256).astype("uint8")
# Pillow writes no SamplesPerPixel tag for 8-bit grey.
Image.fromarray(grey, "L").save("pillow-grey-lzw.tif", compression="tiff_lzw")
Image.fromarray(grey, "L").save("pillow-grey-pages.tif", save_all=True,
                                append_images=[Image.fromarray(255 - grey, "L")])
tifffile.imwrite("tifffile-iptc-le.tif", grey, photometric="minisblack")
tifffile.imwrite("tifffile-iptc-le-padded.tif", grey, photometric="minisblack")
tifffile.imwrite("tifffile-iptc-be.tif", grey, photometric="minisblack", byteorder=">")
PY
# IPTC as exiftool adds it: LONG-typed, padded with zeros to a whole LONG.
# Its records take 22 bytes and the caption's: "a caption" leaves one byte
# of padding, "a caption." none.
exiftool -q -overwrite_original -IPTC:Caption-Abstract="a caption" -IPTC:Keywords=cells \
  tifffile-iptc-le-padded.tif
for file in tifffile-iptc-le.tif tifffile-iptc-be.tif; do
  exiftool -q -overwrite_original -IPTC:Caption-Abstract="a caption." -IPTC:Keywords=cells "$file"
done
# The same Pillow file with the tag added by libtiff's own tool: what the
# program's mend must decode like.
cp pillow-grey-lzw.tif pillow-grey-lzw-tiffset.tif
tiffset -s 277 1 pillow-grey-lzw-tiffset.tif
/usr/bin/python3 make_gif.py 11 lzw-code-size-11.gif
/usr/bin/python3 make_gif.py 12 lzw-code-size-12.gif
