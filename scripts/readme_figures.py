"""Draws the README's pictures from real runs of shadefix.

Usage: readme_figures.py page PAGE.png
       readme_figures.py draw WORK_DIR OUTPUT_DIR

`page` writes the scanned page that the "Scanned pages" pictures start from:
lines of print on paper lit unevenly, darker towards the binding and the
foot, as a flatbed scanner sees a bound book. `draw` reads the inputs and
shadefix's results in WORK_DIR (see scripts/make_readme_figures.sh) and
writes, losslessly:
- sample-before.png and sample-after.png, the sample and its correction,
  and row-profile.png, the brightness along one row of both;
- microscope-before.png and microscope-after.png, the 16-bit fluorescence
  field and its 16-bit correction, each stretched to 8 bits for the screen;
- page-before.png and page-after.png, the page and its correction to
  --level 240.
"""
import sys

import matplotlib

matplotlib.use("Agg")  # no display; also keeps the output the same everywhere
import matplotlib.pyplot as plt
import numpy as np
from PIL import Image, ImageDraw, ImageFont

# The row runs through the centres of a line of cells, so the plot shows both
# the objects (the dips) and the lighting (the slope under them).
ROW = 139

WORDS = ("the light falls off towards the binding of the book and the foot of the page so "
         "that a fixed threshold loses the print in the shadow and keeps the paper grey "
         "where the lamp is bright").split()


def write_page(path):
    width, height = 480, 360
    page = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(page)
    font = ImageFont.load_default()
    rng = np.random.default_rng(7)
    for line, y in enumerate(range(24, height - 24, 16)):
        x = 28
        while True:
            word = WORDS[int(rng.integers(len(WORDS)))]
            if x + draw.textlength(word, font=font) > width - 28:
                break
            draw.text((x, y), word, fill=30, font=font)
            x += draw.textlength(word + " ", font=font)
        if line % 6 == 5:
            y += 8  # a paragraph's end
    ink = np.asarray(page, dtype=np.float64)
    rows, columns = np.mgrid[0:height, 0:width]
    # Darker towards the binding on the left and towards the foot.
    light = (0.55 + 0.45 * np.minimum(1.0, columns / (0.6 * width))) * (1.0 - 0.25 * rows / height)
    scanned = np.clip(ink * light * 0.86, 0, 255).astype(np.uint8)
    Image.fromarray(scanned).save(path)


def stretched(pixels):
    """16-bit samples to 8 bits for the screen: the 0.5th to the 99.5th
    percentile of the picture's samples spread over 0..255."""
    low, high = np.percentile(pixels, [0.5, 99.5])
    scaled = (pixels.astype(np.float64) - low) / max(1.0, high - low) * 255.0
    return np.clip(scaled, 0, 255).astype(np.uint8)


def read(path, sixteen_bit=False):
    image = Image.open(path)
    if sixteen_bit:
        pixels = np.asarray(image)
        if pixels.dtype != np.uint16:
            sys.exit(f"{path} holds {pixels.dtype} samples, not 16-bit ones")
        return pixels
    return np.asarray(image.convert("L"))


def save(pixels, path):
    Image.fromarray(pixels).save(path, optimize=True)


def draw_pictures(work, output_dir):
    before = read(f"{work}/sample.png")
    after = read(f"{work}/filtered.tif")
    if before.shape != after.shape:
        sys.exit(f"filtered.tif is {after.shape}, sample.png is {before.shape}")
    save(before, f"{output_dir}/sample-before.png")
    save(after, f"{output_dir}/sample-after.png")

    figure, axes = plt.subplots(figsize=(6.4, 2.6), dpi=100)
    x = np.arange(before.shape[1])
    axes.plot(x, before[ROW], color="0.55", linewidth=1.2, label="before")
    axes.plot(x, after[ROW], color="tab:blue", linewidth=1.2, label="after")
    axes.set_xlim(0, before.shape[1] - 1)
    axes.set_ylim(0, 255)
    axes.set_xlabel("column")
    axes.set_ylabel("brightness")
    axes.set_title(f"Row {ROW} of the sample, before and after", fontsize=10)
    axes.legend(loc="upper right", ncol=2, fontsize=8, frameon=False)
    axes.grid(True, color="0.9", linewidth=0.6)
    figure.tight_layout()
    # Without the software tag the file depends only on the pixels drawn.
    figure.savefig(f"{output_dir}/row-profile.png", metadata={"Software": None})

    save(stretched(read(f"{work}/field.tif", True)), f"{output_dir}/microscope-before.png")
    save(stretched(read(f"{work}/field-filtered.tif", True)), f"{output_dir}/microscope-after.png")
    save(read(f"{work}/page.png"), f"{output_dir}/page-before.png")
    save(read(f"{work}/page-filtered.tif"), f"{output_dir}/page-after.png")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "page":
        write_page(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "draw":
        draw_pictures(sys.argv[2], sys.argv[3])
    else:
        sys.exit("\n".join(__doc__.strip().splitlines()[2:4]))
