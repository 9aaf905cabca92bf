"""Draws the README's pictures from a real run of shadefix.

Usage: readme_figures.py INPUT.png FILTERED.tif OUTPUT_DIR

Writes sample-before.png and sample-after.png (the input and the corrected
image, losslessly) and row-profile.png (the brightness along one row of both).
"""
import sys

import matplotlib

matplotlib.use("Agg")  # no display; also keeps the output the same everywhere
import matplotlib.pyplot as plt
import numpy as np
from PIL import Image

# The row runs through the centres of a line of cells, so the plot shows both
# the objects (the dips) and the lighting (the slope under them).
ROW = 139


def main(input_path, filtered_path, output_dir):
    before = np.asarray(Image.open(input_path).convert("L"))
    after = np.asarray(Image.open(filtered_path).convert("L"))
    if before.shape != after.shape:
        sys.exit(f"{filtered_path} is {after.shape}, {input_path} is {before.shape}")

    for name, pixels in (("sample-before.png", before), ("sample-after.png", after)):
        Image.fromarray(pixels).save(f"{output_dir}/{name}", optimize=True)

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


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    main(*sys.argv[1:])
