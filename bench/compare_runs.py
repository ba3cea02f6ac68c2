#!/usr/bin/env python3
"""Compares the outputs of two runs of the example, file by file: equal
bytes, or numbers equal to a relative tolerance (default 1e-12) with the
text between them equal. For a change of the column solver that may move
results by rounding only. Usage: compare_runs.py DIR_A DIR_B [TOLERANCE]
Log files that hold times of day or run times are skipped.
Exit code 0 when every file matches, 1 otherwise."""
import os
import re
import sys

NUMBER = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
SKIPPED = {"run.out"}
SKIPPED_SUFFIXES = (".xml", ".log")


def numbers_match(a, b, tolerance):
    pa, pb = NUMBER.split(a), NUMBER.split(b)
    if pa != pb:
        return False, "text differs"
    na, nb = NUMBER.findall(a), NUMBER.findall(b)
    worst = 0.0
    for x, y in zip(na, nb):
        if x == y:
            continue
        fx, fy = float(x), float(y)
        scale = max(abs(fx), abs(fy))
        rel = abs(fx - fy) / scale if scale > 0 else 0.0
        worst = max(worst, rel)
    return worst <= tolerance, "largest relative difference %.3g" % worst


def main():
    a, b = sys.argv[1], sys.argv[2]
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-12
    bad = 0
    same = close = 0
    for root, _, files in os.walk(a):
        for name in sorted(files):
            if name in SKIPPED or name.endswith(SKIPPED_SUFFIXES):
                continue
            pa = os.path.join(root, name)
            pb = os.path.join(b, os.path.relpath(pa, a))
            if not os.path.exists(pb):
                print("missing:", pb)
                bad += 1
                continue
            da, db = open(pa, "rb").read(), open(pb, "rb").read()
            if da == db:
                same += 1
                continue
            ok, what = numbers_match(da, db, tolerance)
            print(("close: " if ok else "DIFFERS: ") + os.path.relpath(pa, a) + ": " + what)
            close += ok
            bad += not ok
    print("%d files equal, %d within %g, %d differ" % (same, close, tolerance, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
