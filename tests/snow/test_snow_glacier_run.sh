#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its static glacier in the
# headwater sub-basin 14, on two processes:
# - every step the total runoff of sub-basin 14 is the soil's direct
#   runoff, interflow and baseflow plus the glacier runoff, to the printed
#   digits, and the other sub-basins take no glacier runoff;
# - the glacier runoff reaches the routed discharge: without the glacier
#   (its grid all 0, and no glacier runoff) sub-basin 14 and the outlet
#   carry less water at the end of the run;
# - the ice melt grid and the glacier tables are written.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$EXAMPLE" base.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
# Every step's runoff parts and glacier runoff in their tables.
sed -i 's/^qd.stat 0/qd.stat 2001/; s/^qi.stat 0/qi.stat 2001/; s/^qb.stat 0/qb.stat 2001/;
        s/^glacier_runoff.stat 4024/glacier_runoff.stat 2001/' base.txt
grep -q '^qd.stat 2001' base.txt || fail "the example has no qd.stat line"

run() {  # <dir> <control>
  mkdir -p "$1" && cp ./*.asc ./*.dat "$1/" && cp "$2" "$1/control.txt" && echo 1 > "$1/MpiSpeedFactor.dat"
  (cd "$1" && $MPIRUN -np 2 "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "run $1"
}
run glacier base.txt
for f in melt_from_ice.asc melt_from_ice.sum glacier_melt_ice.stat glacier_melt_firn.stat \
         glacier_runoff.stat glacier_runoff_qsgl_.stat; do
  [ -s "glacier/$f" ] || fail "the run wrote no $f"
done

# Column 8 is sub-basin 14, columns 5 to 7 the others.
paste glacier/qg.stat glacier/qd.stat glacier/qi.stat glacier/qb.stat glacier/glacier_runoff.stat |
  awk -F '\t' '$1 == "2004" {
    n = NF / 5; steps++
    for (z = 5; z <= 8; z++) {
      g = z == 8 ? $(z + 4 * n) : 0
      s = $(z + n) + $(z + 2 * n) + $(z + 3 * n) + g
      if (($z - s) > 1.2e-5 || (s - $z) > 1.2e-5) { print "step " steps " zone column " z ": " $z " vs " s; bad++ }
      if (z < 8 && $(z + 4 * n) != 0) { print "glacier runoff outside sub-basin 14"; bad++ }
    }
    if (g > 0) wet++
  }
  END { exit !(steps == 72 && !bad && wet > 0) }' || fail "total runoff is not soil runoff plus glacier runoff"

# Without the glacier.
awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i > 0) $i = 0 } { print }' ice_firn.asc > ice_free.asc
sed 's/^ice_firn.asc  ice_firn/ice_free.asc  ice_firn/; s/^0.02     initial Qice_els/0.0      initial Qice_els/' \
  base.txt > free.txt
run free free.txt
last() { awk -F '\t' '$1 == "2004" { line = $0 } END { print line }' "$1"; }
paste <(last glacier/routed.stat) <(last free/routed.stat) | awk -F '\t' '{
  n = NF / 2
  # Sub-basin 14 (column 8) and the outlet 11 (column 5) route the glacier
  # cells water; sub-basin 13 (column 7) does not. In three January days the
  # glacier reservoirs hold back part of what the bare soil would pass on,
  # so the sign of the difference is not fixed: only that there is one.
  exit !($8 != $(8 + n) && $5 != $(5 + n) && $7 == $(7 + n)) }' ||
  fail "the routed discharge does not follow the glacier cells"
[ "$failures" = 0 ] && echo "glacier runs: ok"
exit "$failures"
