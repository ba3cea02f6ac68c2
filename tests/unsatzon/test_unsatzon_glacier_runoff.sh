#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with the snow model off and its
# glacier grid (ice_firn, headwater sub-basin 14) kept, against the same
# without the grid. Nothing writes glacier runoff then, so the total runoff
# must not take what it held from the step before:
# - every step the total runoff of every sub-basin is its direct runoff,
#   interflow and baseflow, to the printed digits;
# - the sub-basins without glacier cells run as without the grid, and
#   sub-basin 14, whose glacier share brings no soil runoff, never carries
#   more than without the grid;
# - with 1 process and with several.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
end_example_at control.txt 1 11
sed -i 's/^qd.stat 0/qd.stat 2001/; s/^qi.stat 0/qi.stat 2001/; s/^qb.stat 0/qb.stat 2001/' control.txt
grep -q "^qb.stat 2001" control.txt || fail "the example's statistic lines were not found"
awk '/^\[snow_model\]/ { off = 1 }
     off && /^1        switched on/ { print "0        switched off"; off = 0; next }
     { print }' control.txt > control.new && mv control.new control.txt
grep -A1 "^\[snow_model\]" control.txt | grep -q "^0        switched off" ||
  fail "the example's snow switch was not found"
grep -q "^ice_firn.asc  ice_firn" control.txt || fail "the example has no glacier grid"
sed '/^ice_firn.asc  ice_firn/d; s/^8        number of standard grids/7        number of standard grids/' \
  control.txt > free.txt
grep -q "^7        number of standard grids" free.txt || fail "the example's standard grids were not found"

for np in 1 $(mpi_counts); do
  run_dir "glacier$np"
  run_dir "free$np" free.txt
  mv "free$np/free.txt" "free$np/control.txt"
  for d in glacier$np free$np; do
    (cd "$d" && $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
    expect_rc $? 0 "$d, $np processes"
  done
  # Columns 5 to 8: sub-basins 11 to 14 (14 holds the glacier cells).
  paste glacier$np/qg.stat glacier$np/qd.stat glacier$np/qi.stat glacier$np/qb.stat free$np/qg.stat |
    awk -F '\t' -v np=$np '$1 == "2004" {
      n = NF / 5; steps++
      for (z = 5; z <= 8; z++) {
        soil = $(z + n) + $(z + 2 * n) + $(z + 3 * n); free = $(z + 4 * n)
        if ($z - soil > 1.2e-5 || soil - $z > 1.2e-5) { print np " processes, step " steps ", column " z ": total " $z ", soil " soil; bad++ }
        if (z < 8 && $z != free) { print np " processes, step " steps ", column " z ": " $z " without the grid " free; bad++ }
        if (z == 8 && $z > free + 1e-12) { print np " processes, step " steps ": sub-basin 14 carries " $z ", without the grid " free; bad++ }
      }
    }
    END { exit !(steps == 12 && !bad) }' ||
    fail "$np processes: the total runoff is not the soil runoff, or it differs from the run without the grid"
done
[ "$failures" = 0 ] && echo "glacier grid without the snow model: ok"
exit "$failures"
