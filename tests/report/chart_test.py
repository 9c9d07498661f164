#!/usr/bin/env python3
"""Draws the chart of a growth log with morlith-report and looks at it as a
reader would, in a real browser: headless Chromium renders the SVG to a PNG,
and a page that holds the SVG tells where the browser laid out its legend.

The log, made here in Europe/Berlin, holds three files logged every hour
from March to November 2026, so that both changes of daylight saving fall
in it: app.log, with nothing logged for five days in July; db.log, rotated
every week by a new file; tiny.log, a few hundred bytes, so that the sizes
span more than two decades. The checks:

  - each series' colour is in the picture's plot;
  - the legend names each series, inside the picture;
  - no line of app.log crosses its gap;
  - each rotation of db.log is marked;
  - no series' line goes back in time (the autumn's repeated hour drawn
    forward, where a reader of local times would draw a "Z").

    chart_test.py --program BUILD/morlith-report
"""

import argparse
import datetime
import html
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib
import zoneinfo

ZONE = "Europe/Berlin"
START = datetime.datetime(2026, 3, 20, tzinfo=datetime.timezone.utc)
END = datetime.datetime(2026, 11, 5, tzinfo=datetime.timezone.utc)
GAP = (datetime.datetime(2026, 7, 10, tzinfo=datetime.timezone.utc),
       datetime.datetime(2026, 7, 15, tzinfo=datetime.timezone.utc))

CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--hide-scrollbars"]


def stamp(moment):
    return moment.astimezone(zoneinfo.ZoneInfo(ZONE)).strftime("%Y%m%d %H%M%S")


def record(name, size, created, current):
    return f'"{name}",{size},"{stamp(created)}","{stamp(current)}","{stamp(current)}",' \
           f'"{stamp(current)}"\n'


def make_log(path):
    """The log; the number of rotations of db.log."""
    lines = []
    hour = datetime.timedelta(hours=1)
    t, k, created, size, rotations = START, 0, START, 0, 0
    while t < END:
        if not GAP[0] < t < GAP[1]:
            lines.append(record("app.log", 50_000_000 + 3000 * k, START, t))
        if k > 0 and k % (7 * 24) == 0:
            created, size, rotations = t, 0, rotations + 1
        size += 40_000
        lines.append(record("db.log", size, created, t))
        lines.append(record("tiny.log", 200 + k, START, t))
        t, k = t + hour, k + 1
    with open(path, "w") as f:
        f.writelines(lines)
    return rotations


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """The width, height and rows of RGB pixels of an 8-bit RGB or RGBA
    PNG, every chunk's CRC checked."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: no PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            sys.exit(f"{path}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                sys.exit(f"{path}: depth {depth}, colour type {colour}")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def near(pixel, colour, tolerance):
    return sum(abs(p - c) for p, c in zip(pixel, colour)) <= tolerance


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    problems = []
    with tempfile.TemporaryDirectory(prefix="morlith-chart.") as work:
        log = os.path.join(work, "growth.csv")
        rotations = make_log(log)
        svg_path = os.path.join(work, "growth.svg")
        subprocess.run([program, "--format", "json", "--chart", svg_path, "growth.csv"],
                       cwd=work, env={"TZ": ZONE, "PATH": os.environ["PATH"]}, check=True,
                       stdout=subprocess.DEVNULL)
        svg = open(svg_path, encoding="utf-8").read()
        attrs = dict(re.findall(r'data-([a-z0-9-]+)="([^"]*)"', svg.split(">", 2)[1]))
        width = int(re.search(r'<svg[^>]* width="(\d+)"', svg).group(1))
        height = int(re.search(r'<svg[^>]* height="(\d+)"', svg).group(1))
        plot_x, plot_y = float(attrs["plot-x"]), float(attrs["plot-y"])
        plot_w, plot_h = float(attrs["plot-width"]), float(attrs["plot-height"])
        t0, t1 = int(attrs["t0"]), int(attrs["t1"])
        paths = re.findall(r'<path class="series" data-series="(\d+)"[^>]* stroke="(#[0-9a-f]{6})"'
                           r'[^>]* d="([^"]*)"', svg)
        names = re.findall(r'<text class="legend"[^>]*>([^<]*)</text>', svg)

        # What the browser shows: the picture, and the legend's layout.
        png = os.path.join(work, "growth.png")
        profile = os.path.join(work, "profile")
        subprocess.run(CHROMIUM + [f"--user-data-dir={profile}", f"--window-size={width},{height}",
                                   f"--screenshot={png}", "file://" + svg_path],
                       check=True, capture_output=True, timeout=120)
        page = os.path.join(work, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<!doctype html><html><body style="margin:0">' + svg.split("?>", 1)[1] +
                    "<script>const svg = document.querySelector('svg').getBoundingClientRect();"
                    "const legend = [...document.querySelectorAll('text.legend')].map(t => {"
                    "const b = t.getBoundingClientRect(); return {text: t.textContent, "
                    "left: b.left, right: b.right, top: b.top, bottom: b.bottom}; });"
                    "document.body.dataset.result = JSON.stringify({width: svg.width, "
                    "height: svg.height, legend});</script></body></html>")
        dom = subprocess.run(CHROMIUM + [f"--user-data-dir={profile}", "--dump-dom",
                                         "file://" + page],
                             check=True, capture_output=True, timeout=120).stdout.decode()
        result = json.loads(html.unescape(re.search(r'data-result="([^"]*)"', dom).group(1)))

        w, h, pixels = read_png(png)
        print(f"rendered {w}x{h}; {len(paths)} series; legend {[l['text'] for l in result['legend']]}")
        want = ["app.log [growth.csv]", "db.log [growth.csv]", "tiny.log [growth.csv]"]
        if [html.unescape(n) for n in names] != want:
            problems.append(f"the legend's names in the SVG: {names}, want {want}")
        if [l["text"] for l in result["legend"]] != want:
            problems.append(f"the legend the browser shows: {result['legend']}")
        for entry in result["legend"]:
            if not (0 <= entry["left"] < entry["right"] <= result["width"] and
                    0 <= entry["top"] < entry["bottom"] <= result["height"]):
                problems.append(f"legend entry outside the picture: {entry}")
        plot = [(x, y) for y in range(int(plot_y) + 2, int(plot_y + plot_h) - 1)
                for x in range(int(plot_x) + 2, int(plot_x + plot_w) - 1)]
        for index, colour_hex, d in paths:
            colour = tuple(int(colour_hex[i:i + 2], 16) for i in (1, 3, 5))
            count = sum(1 for x, y in plot if near(pixels[y][x], colour, 30))
            print(f"series {index} ({colour_hex}): {count} pixels of its colour in the plot")
            if count < 100:
                problems.append(f"series {index}'s colour {colour_hex} is hardly in the picture")
            xs = [float(x) for x in re.findall(r"[ML]([0-9.]+),", d)]
            back = [(a, b) for a, b in zip(xs, xs[1:]) if b < a - 0.05]
            if back:
                problems.append(f"series {index} goes back in time at x {back[:3]}")
        # No line of app.log (the first series) across its gap.
        app_colour = tuple(int(paths[0][1][i:i + 2], 16) for i in (1, 3, 5))
        x_of = lambda t: plot_x + (t - t0) / (t1 - t0) * plot_w
        left, right = x_of(GAP[0].timestamp()) + 3, x_of(GAP[1].timestamp()) - 3
        across = sum(1 for x, y in plot if left <= x <= right and near(pixels[y][x], app_colour, 60))
        print(f"gap from x {left:.0f} to {right:.0f}: {across} pixels of app.log's colour")
        if right - left < 4 or across:
            problems.append(f"a line across the gap: {across} pixels of app.log's colour")
        rings = len(re.findall(r'<circle class="rotation" data-series="1"', svg))
        if rings != rotations:
            problems.append(f"{rings} rotations of db.log marked, want {rotations}")
        print(f"db.log: {rings} rotations marked")
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
