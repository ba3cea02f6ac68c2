#!/usr/bin/env python3
"""Whole-step benchmark of pluvanvcz on a large copy of the example.

Builds, in the given directory, a 1000 x 1000 copy of examples/minimal
(every grid resampled by nearest neighbour onto cells of 2.4 m, so that
the five stations stay around it) with 100 sub-basins of about equal size,
each with its own routing description (headwater elements without
channels), the soil table listing the first and the last sub-basin. The
statistics are daily. Then runs `pluvanvcz` on it with 1, 2, 4 and 8
threads for the given number of hourly steps and prints the wall time per
step and the cell-steps per second.

usage: cz_wholestep.py <pluvanvcz> <example dir> <work dir> [steps] [threads...]
"""
import os
import re
import subprocess
import sys
import time

N = 1000


def read_grid(path):
    with open(path) as f:
        head = [f.readline().split() for _ in range(6)]
        values = [line.split() for line in f if line.strip()]
    return {k[0].lower(): float(k[1]) for k in head}, values


def write_resampled(src, dst, transform=None):
    head, values = read_grid(src)
    rows, cols = int(head["nrows"]), int(head["ncols"])
    with open(dst, "w") as out:
        out.write(f"ncols {N}\nnrows {N}\nxllcorner {head['xllcorner']}\nyllcorner {head['yllcorner']}\n"
                  f"cellsize {head['cellsize'] * cols / N}\nnodata_value -9999\n")
        # Square cells: the example's 24 x 30 cells of 100 m become 2.4 m
        # cells over a square that keeps the lower left corner.
        for r in range(N):
            src_row = values[min(rows - 1, r * rows // N)]
            row = []
            for c in range(N):
                v = src_row[min(cols - 1, c * cols // N)]
                row.append(transform(r, c, v) if transform else v)
            out.write(" ".join(row) + "\n")


def main():
    cz, example, work = sys.argv[1:4]
    steps = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    threads = [int(t) for t in sys.argv[5:]] or [1, 2, 4, 8]
    os.makedirs(work, exist_ok=True)
    head, zones = read_grid(os.path.join(example, "zones.asc"))
    rows, cols = int(head["nrows"]), int(head["ncols"])

    for name in ["dem.asc", "topo_index.asc", "landuse.asc", "soils.asc", "flow_times.asc",
                 "ice_firn.asc", "zones.asc"]:
        write_resampled(os.path.join(example, name), os.path.join(work, name))
    # 100 sub-basins of about equal cell counts: ten bands of rows, each cut
    # into ten groups of columns.
    zhead, zgrid = read_grid(os.path.join(work, "zones.asc"))
    valid = [(r, c) for r in range(N) for c in range(N) if zgrid[r][c] != "-9999"]
    band = len(valid) // 10 + 1
    for b in range(10):
        chunk = sorted(valid[b * band:(b + 1) * band], key=lambda rc: (rc[1], rc[0]))
        group = len(chunk) // 10 + 1
        for g in range(10):
            for r, c in chunk[g * group:(g + 1) * group]:
                zgrid[r][c] = str(b * 10 + g + 1)
    # Travel times to each sub-basin's own gauge: the cell nearest to the
    # gauge drains in the first step.
    fhead, fgrid = read_grid(os.path.join(work, "flow_times.asc"))
    low = {}
    for r, c in valid:
        low[zgrid[r][c]] = min(low.get(zgrid[r][c], 1e30), float(fgrid[r][c]))
    for r, c in valid:
        fgrid[r][c] = f"{float(fgrid[r][c]) - low[zgrid[r][c]]:g}"
    for name, head, grid in [("zones.asc", zhead, zgrid), ("flow_times.asc", fhead, fgrid)]:
        with open(os.path.join(work, name), "w") as out:
            out.write(f"ncols {N}\nnrows {N}\nxllcorner {head['xllcorner']}\nyllcorner {head['yllcorner']}\n"
                      f"cellsize {head['cellsize']}\nnodata_value -9999\n")
            for row in grid:
                out.write(" ".join(row) + "\n")
    codes = sorted({int(zgrid[r][c]) for r, c in valid})
    for name in os.listdir(example):
        if name.endswith(".dat"):
            with open(os.path.join(example, name)) as s, open(os.path.join(work, name), "w") as d:
                d.write(s.read())
    with open(os.path.join(example, "control_cz.txt")) as f:
        text = f.read()
    text = re.sub(r"^(\S+\.stat\s+)(2001|4001)\b", lambda m: m.group(1) + ("2024" if m.group(2) == "2001" else "4024"),
                  text, flags=re.M)
    text = text.replace("3        end day", "1        end day")
    text = text.replace("23       end hour", f"{steps - 1:<9d}end hour")
    text = re.sub(r"^11       14          sub-basin codes.*$", f"{codes[0]}       {codes[-1]}          sub-basin codes",
                  text, flags=re.M)
    # Every sub-basin its own headwater element; the upstream inflow stays off.
    area = len(valid) / len(codes) * float(zhead['cellsize']) ** 2 / 1e6
    routing = "".join(f"TG {c} (AE={area:.4f}, AF=1.0)\n" for c in codes)
    text = re.sub(r"^TG 14 .*?^END of the routing descriptions", routing + "END of the routing descriptions",
                  text, flags=re.M | re.S)
    # Write codes: no grids every step.
    text = re.sub(r"^11       (write code|its write code)", r"0        \1", text, flags=re.M)
    text = re.sub(r"^51       write code", "0        write code", text, flags=re.M)
    with open(os.path.join(work, "control.txt"), "w") as f:
        f.write(text)
    cells = len(valid)
    print(f"{cells} cells, {len(codes)} sub-basins, {steps} steps")
    for t in threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(t))
        start = time.time()
        with open(os.path.join(work, f"console_{t}.txt"), "w") as out:
            rc = subprocess.call([cz, "control.txt"], cwd=work, env=env, stdout=out, stderr=out)
        wall = time.time() - start
        print(f"threads {t}: exit {rc}, {wall:.1f} s for set-up and {steps} steps")


if __name__ == "__main__":
    main()
