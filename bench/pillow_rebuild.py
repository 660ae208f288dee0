"""The sheet rebuild written with Pillow, to compare vemdra's time with.

Usage: /usr/bin/python3 bench/pillow_rebuild.py SHEET.bmp FOLDER
(Debian: apt-get install -y python3-pil)

Reads the 180 tiles tile_rRR_cCC.png and the margins Right.png and Bottom.png
from FOLDER, pastes them onto a grey (127, 127, 127) canvas and saves it as
a 24-bit BMP: tile (r, c) at x = 97c + 1, y = 73r + 1 from the top left,
Right.png beside the 874 x 1461 grid block (at x = 874), Bottom.png below it
(at y = 1461). The canvas is as wide and high as the grid block and the
margins that are there. It does no checks: it is the plain work of a rebuild
in a general image library.
"""
import os
import sys

from PIL import Image

GRID_WIDTH, GRID_HEIGHT = 874, 1461
ROWS, COLUMNS = 20, 9
GREY = (127, 127, 127)


def open_if_there(path):
    return Image.open(path) if os.path.exists(path) else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sheet, folder = sys.argv[1], sys.argv[2]
    right = open_if_there(os.path.join(folder, "Right.png"))
    bottom = open_if_there(os.path.join(folder, "Bottom.png"))
    width = GRID_WIDTH + (right.width if right else 0)
    height = GRID_HEIGHT + (bottom.height if bottom else 0)
    canvas = Image.new("RGB", (width, height), GREY)
    for r in range(ROWS):
        for c in range(COLUMNS):
            tile = open_if_there(os.path.join(folder, f"tile_r{r:02d}_c{c:02d}.png"))
            if tile:
                canvas.paste(tile, (97 * c + 1, 73 * r + 1))
    if right:
        canvas.paste(right, (GRID_WIDTH, 0))
    if bottom:
        canvas.paste(bottom, (0, GRID_HEIGHT))
    canvas.save(sheet, "BMP")


if __name__ == "__main__":
    main()
