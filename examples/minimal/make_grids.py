#!/usr/bin/env python3
"""Makes the grids of the minimal example: a small catchment of four gauged
sub-basins, as a GIS tool would derive it from an elevation model.

The elevation model is a valley that falls to the south, with a tributary
valley from the east and a ridge around the catchment. Flow directions
follow the steepest descent to one of the eight neighbours (D8); the
catchment is every cell whose flow path reaches the outlet at the southern
edge, and each cell belongs to the first gauge downstream of it. The
topographic index ln(a / tan b) of TOPMODEL (Beven and Kirkby 1979) comes
from the same flow paths.

The land use follows the terrain: meadows (code 1) on the valley floors,
forest (code 2) on the valley sides.

The soils follow the land use too: loam on the floors, sandy loam on the
sides.

The flow travel time of a cell is the time its water takes along its flow
path to the gauge of its sub-basin, at 0.3 m/s over the distance between
cell centres (flow_times.asc, seconds).

The glacier (ice_firn.asc) covers the eight highest cells of the headwater
sub-basin: ice, with firn on the two highest.

The rivers run through the cells that at least 20 cells drain into: there
the soil gives groundwater to its river through the river bed, 1 m below
the surface, 2 m wide, with a leakage coefficient of 1e-5 per second
(river_depth.asc, river_width.asc, kolmation.asc), into the reach of the
cell's own sub-basin (river_links.asc). Other cells have no river (0).

Writes zones.asc, dem.asc, topo_index.asc, landuse.asc, soils.asc,
flow_times.asc, ice_firn.asc and the four river grids (ASCII grids with the
lower-case header words that GIS tools write) next to this script. Plain
Python, no packages needed:  python3 make_grids.py
"""
import math
import os

NCOLS, NROWS = 24, 30
XLL, YLL, CELL = 462000.0, 5258000.0, 100.0  # metres, UTM zone 32 north
NODATA = -9999

# Gauges: (row, column on the valley floor, sub-basin code). Codes rise
# upstream; the outlet gauge closes the lowest sub-basin.
MAIN_OUTLET_ROW = NROWS


def valley_column(r):
    """Column of the main valley floor in row r (rows from 1, north)."""
    return 11.0 + 1.5 * math.sin(r / 6.0)


def elevation(r, c):
    cx = valley_column(r)
    z = 420.0 + 11.0 * (NROWS - r)            # the valley falls to the south
    z += 26.0 * abs(c - cx) ** 0.9            # valley sides
    # Tributary from the east, joining the main valley in row 18.
    if c > cx:
        t = (c - cx) / (NCOLS - cx)
        tributary_row = 18.0 - 7.0 * t
        z -= 55.0 * math.exp(-((r - tributary_row) / 2.2) ** 2) * min(1.0, 3.0 * t)
    # Ridge along an ellipse around the catchment: cells beyond it drain away.
    # The river leaves through a gap in the south.
    e = ((c - 12.5) / 10.0) ** 2 + ((r - 16.5) / 14.5) ** 2
    ridge = 90.0 * math.exp(-((e - 1.0) / 0.18) ** 2) if e > 0.55 else 0.0
    if r > 25:
        ridge *= 1.0 - math.exp(-((c - cx) / 1.5) ** 2)
    z += ridge
    return z


dem = [[0.0] * (NCOLS + 1) for _ in range(NROWS + 1)]
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        dem[r][c] = round(elevation(r, c), 1)

# D8 flow directions: the neighbour with the steepest drop (distance-weighted);
# none for a cell without a lower neighbour.
NEIGHBOURS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]
down = {}
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        best, target = 0.0, None
        for dr, dc in NEIGHBOURS:
            rr, cc = r + dr, c + dc
            if 1 <= rr <= NROWS and 1 <= cc <= NCOLS:
                drop = (dem[r][c] - dem[rr][cc]) / math.hypot(dr, dc)
                if drop > best:
                    best, target = drop, (rr, cc)
        down[(r, c)] = target

outlet = min(((MAIN_OUTLET_ROW, c) for c in range(1, NCOLS + 1)),
             key=lambda cell: dem[cell[0]][cell[1]])


def path(cell):
    """The flow path from a cell, ending at a cell without a lower neighbour."""
    cells = [cell]
    while down[cells[-1]] is not None:
        cells.append(down[cells[-1]])
    return cells


# Gauges on the valley floor: the main valley in rows 9 and 19, the tributary
# just above its mouth, and the outlet.
def valley_cell(r):
    return min(((r, c) for c in range(1, NCOLS + 1)), key=lambda cell: dem[cell[0]][cell[1]])


tributary_mouth = None
for cell in path((13, 20)):
    if abs(cell[1] - valley_column(cell[0])) <= 3.0:
        break
    tributary_mouth = cell
gauges = {outlet: 11, valley_cell(19): 12, valley_cell(9): 14, tributary_mouth: 13}

zones = [[NODATA] * (NCOLS + 1) for _ in range(NROWS + 1)]
accumulation = [[0] * (NCOLS + 1) for _ in range(NROWS + 1)]
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        cells = path((r, c))
        if cells[-1] != outlet:
            continue
        zones[r][c] = next(gauges[cell] for cell in cells if cell in gauges)
        for rr, cc in cells:
            accumulation[rr][cc] += 1

# Topographic index: upslope area per unit contour length over the local
# slope (steepest drop, at least 0.001).
topo = [[NODATA] * (NCOLS + 1) for _ in range(NROWS + 1)]
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        if zones[r][c] == NODATA:
            continue
        target = down[(r, c)]
        if target is None:
            slope = 0.001
        else:
            distance = CELL * math.hypot(target[0] - r, target[1] - c)
            slope = max(0.001, (dem[r][c] - dem[target[0]][target[1]]) / distance)
        topo[r][c] = round(math.log(accumulation[r][c] * CELL / slope), 3)

# Land use: meadow within 3.5 cells of the main valley floor and along the
# tributary, forest elsewhere in the catchment.
landuse = [[NODATA] * (NCOLS + 1) for _ in range(NROWS + 1)]
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        if zones[r][c] == NODATA:
            continue
        floor = abs(c - valley_column(r)) <= 3.5 or accumulation[r][c] >= 20
        landuse[r][c] = 1 if floor else 2

# Soils follow the land use: loam (code 1 of [soil_table]) in the alluvium of
# the valley floors, sandy loam (2) on the slopes.
soils = [[NODATA if v == NODATA else (1 if v == 1 else 2) for v in row] for row in landuse]


# Flow travel time to the sub-basin's gauge, s.
FLOW_SPEED = 0.3  # m/s
flow_times = [[NODATA] * (NCOLS + 1) for _ in range(NROWS + 1)]
for r in range(1, NROWS + 1):
    for c in range(1, NCOLS + 1):
        if zones[r][c] == NODATA:
            continue
        distance = 0.0
        cells = path((r, c))
        for (r0, c0), (r1, c1) in zip(cells, cells[1:]):
            if (r0, c0) in gauges:
                break
            distance += CELL * math.hypot(r1 - r0, c1 - c0)
        flow_times[r][c] = round(distance / FLOW_SPEED)

# A small glacier on the highest cells of the headwater sub-basin 14: its
# eight highest cells are ice (1 of "ice_firn"), the two highest of them
# firn (2); every other cell of the catchment is free of ice (0).
ice_firn = [[NODATA if v == NODATA else 0 for v in row] for row in zones]
headwater = sorted(((dem[r][c], r, c) for r in range(1, NROWS + 1)
                    for c in range(1, NCOLS + 1) if zones[r][c] == 14), reverse=True)
for k, (_, r, c) in enumerate(headwater[:8]):
    ice_firn[r][c] = 2 if k < 2 else 1

# Rivers: cells with at least 20 cells upstream (themselves included).
RIVER_CELLS = 20


def river_grid(value):
    return [[NODATA if zones[r][c] == NODATA else
             (value(r, c) if accumulation[r][c] >= RIVER_CELLS else 0)
             for c in range(NCOLS + 1)] for r in range(NROWS + 1)]


river_depth = river_grid(lambda r, c: 1.0)
river_width = river_grid(lambda r, c: 2.0)
river_links = river_grid(lambda r, c: zones[r][c])
kolmation = river_grid(lambda r, c: 1e-5)


def write(name, grid, form):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, name), "w") as out:
        out.write(f"ncols        {NCOLS}\nnrows        {NROWS}\n")
        out.write(f"xllcorner    {XLL:.1f}\nyllcorner    {YLL:.1f}\n")
        out.write(f"cellsize     {CELL:.1f}\nNODATA_value {NODATA}\n")
        for r in range(1, NROWS + 1):
            out.write(" ".join(str(NODATA) if v == NODATA else form.format(v)
                               for v in grid[r][1:]) + "\n")


# Irrigated meadows: the valley floor of sub-basins 11 and 12 from its rivers
# (type 1 of [irrigation_table]), of sub-basin 13 from groundwater (type 2);
# 0: not irrigated.
irrigation_codes = [[NODATA if v == NODATA else
                     (0 if landuse[r][c] != 1 else
                      {11: 1, 12: 1, 13: 2}.get(zones[r][c], 0))
                     for c, v in enumerate(row)] for r, row in enumerate(zones)]


write("zones.asc", zones, "{:d}")
write("dem.asc", dem, "{:.1f}")
write("topo_index.asc", topo, "{:.3f}")
write("landuse.asc", landuse, "{:d}")
write("soils.asc", soils, "{:d}")
write("flow_times.asc", flow_times, "{:d}")
write("ice_firn.asc", ice_firn, "{:d}")
write("river_depth.asc", river_depth, "{:.1f}")
write("river_width.asc", river_width, "{:.1f}")
write("river_links.asc", river_links, "{:d}")
write("kolmation.asc", kolmation, "{:g}")
write("irrigation_codes.asc", irrigation_codes, "{:d}")

if __name__ == "__main__":
    counts = {}
    for r in range(1, NROWS + 1):
        for c in range(1, NCOLS + 1):
            if zones[r][c] != NODATA:
                counts[zones[r][c]] = counts.get(zones[r][c], 0) + 1
    print("sub-basin cells:", dict(sorted(counts.items())),
          "catchment", sum(counts.values()) * CELL * CELL / 1e6, "km2")
