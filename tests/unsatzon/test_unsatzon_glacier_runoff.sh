#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example, with 1 process and with several:
# - the snow model off and its glacier grid (ice_firn, headwater sub-basin
#   14) kept: nothing writes glacier runoff, so the total runoff must not
#   take what it held from the step before. Every step the total runoff of
#   every sub-basin is its direct runoff, interflow and baseflow, to the
#   printed digits.
# - the snow model on and a dynamic glacier (method 11) whose annual update,
#   at the end of 3 January, turns the first snow of the example into new
#   glaciers in the sub-basins that had none: every step, also the step of
#   the update, the total runoff of every sub-basin is the soil's runoff
#   plus the glacier runoff that the snow model wrote for it, no more.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
end_example_at control.txt 1 11
sed -i 's/^qd.stat 0/qd.stat 2001/; s/^qi.stat 0/qi.stat 2001/; s/^qb.stat 0/qb.stat 2001/' control.txt
grep -q "^qb.stat 2001" control.txt || fail "the example's statistic lines were not found"
# The silting-up model and the surface routing refuse the glacier grids of
# the dynamic runs; the soil's own total runoff is this test's matter.
sed -i '/^\[\(SiltingUpModel\|SurfaceRoutingModel\)\]/{n;s/^1        switched on/0        switched off/}' control.txt
[ "$(grep -A1 "^\[\(SiltingUpModel\|SurfaceRoutingModel\)\]" control.txt | grep -c "^0        switched off")" = 2 ] ||
  fail "the example's silting-up and surface routing switches were not found"
awk '/^\[snow_model\]/ { off = 1 }
     off && /^1        switched on/ { print "0        switched off"; off = 0; next }
     { print }' control.txt > control.new && mv control.new control.txt
grep -A1 "^\[snow_model\]" control.txt | grep -q "^0        switched off" ||
  fail "the example's snow switch was not found"
grep -q "^ice_firn.asc  ice_firn" control.txt || fail "the example has no glacier grid"

# The dynamic glacier: the example's glacier cells as whole glacier cells of
# one glacier, and every cell with snow (over 0.001 mm) as a new glacier at
# the update. From noon on 3 January, before the first snow of the example,
# to the step after the update.
awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) if ($i > 0) $i = 1; print }' ice_firn.asc > shares.asc
awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = $i > 0 ? 7 : -9999; print }' ice_firn.asc > codes.asc
awk '/^\[snow_model\]/ { snow = 1 }
     snow && /^0        switched off/ { print "1        switched on"; snow = 0; next }
     { print }' control.txt |
  awk '/^ice_firn.asc  ice_firn/ {
         print "shares.asc  GlacierizedCells  0  the glacierized share of each cell"
         print "codes.asc  GlacierCodes  0  the glacier of each glacier cell"; next }
       /number of standard grids/ && !counted { $1 = $1 + 1; counted = 1 }
       /^\[ice_firn\]/ { section = 1 }
       section && /^1        glacier method/ { print "11       glacier method: dynamic"; next }
       section && /^glacier_runoff.stat/ {
         print "glacier_runoff.stat 2001"
         print "snow_on_ice.stat 0"
         print "0        read mode of the glacier grids"
         print "3 2000 0.5  firn_levels, firn_base, deltafirnper100m"
         print "1 3      evaluation month and day"
         print "0.033 1.36 4 2  VAscaling, VAexponent, numElevBands, extraWeightFactorBand0"
         print "firn_stack.asc"; print "0"
         print "firn.stat 0"
         print "mass_balance.asc"; print "0"
         print "old_mass_balance.asc"; print "0"
         print "gmb1.stat 0"; print "gmb2.stat 0"
         print "1.0      debris scaling"
         print "snow_without.stat 0"
         for (i = 1; i <= 7; i++) { print "on_glacier" i ".asc"; print "0" }
         print "0.001 0.3  maxSnowPackToCreateGlacier, relSizeNewGlacier"
         section = 0; next }
       { print }' |
  sed 's/^1        start day/3        start day/; s/^0        start hour/12       start hour/;
       s/^1        end day/4        end day/; s/^11       end hour/1        end hour/' > dynamic.txt
[ "$(grep -A1 "^\[snow_model\]" dynamic.txt | grep -c "^1        switched on")" = 1 ] ||
  fail "the snow model of the dynamic control file is off"
for key in "^11       glacier method" "^1 3      evaluation" "^$(($(awk '/number of standard grids/ { print $1; exit }' control.txt) + 1)) number of standard grids" \
  "^12       start hour" "^4        end day"; do
  grep -q "$key" dynamic.txt || fail "the dynamic control file lacks $key"
done
# Every step the total runoff of every sub-basin (columns 5 to 8: 11 to 14)
# against its parts: the soil's and the glacier runoff of the snow model
# when it has a table. Prints the number of steps, and of those after the
# update in which sub-basins 11, 12 and 13 all had glacier runoff.
check() {  # directory
  local files=("$1/qg.stat" "$1/qd.stat" "$1/qi.stat" "$1/qb.stat")
  [ -f "$1/glacier_runoff.stat" ] && files+=("$1/glacier_runoff.stat")
  paste "${files[@]}" | awk -F '\t' -v run="$1" -v k=${#files[@]} '
    $1 == "2004" {
      n = NF / k; steps++
      for (z = 5; z <= 8; z++) {
        parts = $(z + n) + $(z + 2 * n) + $(z + 3 * n) + (k == 5 ? $(z + 4 * n) : 0)
        if ($z - parts > 1.2e-5 || parts - $z > 1.2e-5) { print run ", step " steps ", column " z ": total " $z ", parts " parts > "/dev/stderr"; bad++ }
      }
      if (k == 5 && $3 == 4 && $(5 + 4 * n) > 0 && $(6 + 4 * n) > 0 && $(7 + 4 * n) > 0) newGlaciers++
    }
    END { print steps + 0, newGlaciers + 0; exit bad > 0 }'
}
for np in 1 $(mpi_counts); do
  # Both runs at once: much of a short run's time goes into starting its
  # processes.
  run_dir "static$np"
  run_dir "dynamic$np" dynamic.txt
  mv "dynamic$np/dynamic.txt" "dynamic$np/control.txt"
  (cd "static$np" && $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1) &
  static=$!
  (cd "dynamic$np" && $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "dynamic glacier, $np processes"
  wait $static
  expect_rc $? 0 "glacier grid without the snow model, $np processes"
  expect_in "dynamic$np/run.out" "glaciers changed"
  counts=$(check "static$np") || fail "$np processes, snow model off: the total runoff is not the soil's"
  [ "$counts" = "12 0" ] || fail "$np processes, snow model off: steps and glacier steps $counts, expected 12 0"
  counts=$(check "dynamic$np") ||
    fail "$np processes, dynamic glacier: the total runoff is not the soil's plus the glacier runoff"
  # Two steps after the update, with glacier runoff in the new glaciers.
  [ "$counts" = "14 2" ] || fail "$np processes, dynamic glacier: steps and new-glacier steps $counts, expected 14 2"
done
# The tables do not depend on the processes.
for np in $(mpi_counts); do
  for run in static dynamic; do
    for f in "${run}1"/*.stat; do
      cmp -s "$f" "$run$np/$(basename "$f")" ||
        fail "$(basename "$f") of the $run run differs between 1 and $np processes"
    done
  done
done
[ "$failures" = 0 ] && echo "glacier runoff without the snow model and after the annual update: ok"
exit "$failures"
