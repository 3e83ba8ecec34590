#!/usr/bin/env python3
"""Draws Hearthwick's icons and writes them beside this script.

Standard library only (zlib and struct), so the pictures can be made again
byte for byte anywhere:

  python3 icons/make_icons.py          writes the files
  python3 icons/make_icons.py --check  exits 1 when a written file differs

Shapes are signed distance functions in a design space; a pixel's coverage is
its centre's distance to the edge, which gives an anti-aliased edge without
supersampling.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

# ---------------------------------------------------------------- shapes


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def rounded_box(x, y, x0, y0, x1, y1, r):
    qx = abs(x - (x0 + x1) / 2) - (x1 - x0) / 2 + r
    qy = abs(y - (y0 + y1) / 2) - (y1 - y0) / 2 + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - half_width


def coverage(distance_px):
    return min(max(0.5 - distance_px, 0.0), 1.0)


def raster(size, design, pixel):
    """Calls pixel(x, y, px) for every pixel centre in design units, where px is
    one pixel in design units; returns rows of (r, g, b, a) tuples."""
    step = design / size
    return [[pixel((i + 0.5) * step, (j + 0.5) * step, step) for i in range(size)] for j in range(size)]


def hex_rgb(text):
    return tuple(int(text[k:k + 2], 16) for k in (1, 3, 5))


def to_byte(value):
    return int(round(min(max(value, 0.0), 1.0) * 255))


# ---------------------------------------------------------------- tray pictures
# A light bulb on a 32-unit grid: a globe 16 across, a narrower collar and a
# smaller cap, 26 high (3 to 29), centred.


def bulb_globe(x, y):
    return circle(x, y, 16, 11, 8)


def bulb_base(x, y):
    collar = rounded_box(x, y, 12, 18, 20, 23, 1)
    cap = rounded_box(x, y, 13.5, 24.5, 18.5, 29, 1.5)
    return min(collar, cap)


def solid_bulb(x, y):
    return min(bulb_globe(x, y), bulb_base(x, y))


def outline_bulb(x, y):
    ring = max(bulb_globe(x, y), -circle(x, y, 16, 11, 6))
    return min(ring, bulb_base(x, y))


def struck_bulb(x, y):
    bar = segment(x, y, 30.5, 1.5, 1.5, 30.5, 1.5)
    gap = 1.0  # transparent margin around the bar where it crosses the bulb
    return min(max(outline_bulb(x, y), gap - bar), bar)


def tray_picture(shape, colour):
    r, g, b = hex_rgb(colour)
    return raster(32, 32, lambda x, y, px: (r, g, b, to_byte(coverage(shape(x, y) / px))))


TRAY = [
    ("tray-sharing.png", solid_bulb, "#2ECC71"),
    ("tray-invisible.png", outline_bulb, "#9AA0A6"),
    ("tray-paused.png", struck_bulb, "#F5A623"),
]

# ---------------------------------------------------------------- application icon
# An amber lamp (a round bulb above two short bars) on a dark rounded square,
# on a unit grid.

AMBER = hex_rgb("#ffd666")
DARK = hex_rgb("#1c1c22")


def lamp(x, y):
    # Edges on sixteenths of the side, so the small sizes stay crisp.
    bulb = circle(x, y, 0.5, 0.40625, 0.21875)
    upper_bar = rounded_box(x, y, 0.375, 0.6875, 0.625, 0.75, 0.03)
    lower_bar = rounded_box(x, y, 0.40625, 0.8125, 0.59375, 0.875, 0.03)
    return min(bulb, upper_bar, lower_bar)


def app_pixel(x, y, px):
    square = coverage(rounded_box(x, y, 0, 0, 1, 1, 0.1875) / px)
    light = coverage(lamp(x, y) / px)
    rgb = tuple(int(round(d + (a - d) * light)) for d, a in zip(DARK, AMBER))
    return rgb + (to_byte(square),)


def app_picture(size):
    return raster(size, 1.0, app_pixel)


# ---------------------------------------------------------------- file formats


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(rows):
    """Each row with the filter whose output has the smallest sum of absolute
    values (the usual heuristic), as PNG's filtered scanlines."""
    bpp = 4
    previous = bytes(len(rows[0]) * bpp)
    out = bytearray()
    for pixels in rows:
        line = bytes(v for p in pixels for v in p)
        candidates = []
        for kind in range(5):
            encoded = bytearray()
            for k, value in enumerate(line):
                left = line[k - bpp] if k >= bpp else 0
                up = previous[k]
                upper_left = previous[k - bpp] if k >= bpp else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, upper_left))[kind]
                encoded.append((value - predictor) & 0xFF)
            score = sum(v if v < 128 else 256 - v for v in encoded)
            candidates.append((score, kind, encoded))
        _, kind, encoded = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += encoded
        previous = line
    return bytes(out)


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    height, width = len(rows), len(rows[0])
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(filtered_rows(rows), 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: (size, png bytes) pairs; PNG entries, 32 bits per pixel."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    """entries: (type code, png bytes) pairs."""
    body = b"".join(code + struct.pack(">I", 8 + len(data)) + data for code, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


# ---------------------------------------------------------------- outputs


def outputs():
    files = {}
    for name, shape, colour in TRAY:
        files[name] = png(tray_picture(shape, colour))
    app = {size: png(app_picture(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    files["32x32.png"] = app[32]
    files["128x128.png"] = app[128]
    files["128x128@2x.png"] = app[256]
    files["icon.ico"] = ico([(size, app[size]) for size in (16, 24, 32, 48, 64, 256)])
    files["icon.icns"] = icns([(b"icp4", app[16]), (b"icp5", app[32]), (b"icp6", app[64]),
                               (b"ic07", app[128]), (b"ic08", app[256]), (b"ic09", app[512])])
    return files


def main(argv):
    check = "--check" in argv[1:]
    stale = []
    for name, data in outputs().items():
        path = HERE / name
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(name)
        else:
            path.write_bytes(data)
    for name in stale:
        print(f"{name} differs from what make_icons.py draws", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
