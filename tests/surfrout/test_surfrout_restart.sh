#!/usr/bin/env bash
# A restart of the example with the overland flow continues the run exactly
# while water stands and flows on the surface: the ten hours of heavy rain
# from noon on 17 January on soils that take a tenth of their conductivity
# (so that much of the rain runs off), run through against the same hours
# split after the fourth. The first part writes the soil's start grids, the
# surface water (SurfStorSiltingUp, read back as a standard grid) and its
# state files with the surface routing's queues; the second starts from
# them. Method 5 keeps no velocities from step to step (the other methods
# start their velocity iteration again from its start value). The second
# part's grids, stacks and state files, and the lines of its runoff,
# surface-storage and routed-discharge tables, are the same bit for bit as
# the run through's, on 1, 2 and 3 processes. Snow, interception, the
# aquifers, the silting-up model and irrigation are off (their own restarts
# are tested elsewhere), evapotranspiration is Hamon's.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"

write_start_grids_at_end control.txt
sed -i 's/^1        method: Penman-Monteith/2        method: Hamon/
        s/^2        method for flowpath-calculation.*/5        method for flowpath-calculation: Strickler 10, velocity cap/
        s/ksat = 2.889e-6;/ksat = 2.889e-7;/; s/ksat = 1.228e-5;/ksat = 1.228e-6;/' control.txt
grep -q "^2        method: Hamon" control.txt || fail "the example's evapotranspiration method was not found"
grep -q "^5        method for flowpath-calculation" control.txt || fail "the example's surface routing method was not found"
[ "$(grep -c 'ksat = 2.889e-7;\|ksat = 1.228e-6;' control.txt)" = 2 ] || fail "the example's conductivities were not lowered"
awk '/^\[(snow_model|interception_model|groundwater_flow|SiltingUpModel)\]/ { off = 1 }
     off && /^1        switched on/ { print "0        switched off"; off = 0; next }
     { print }' control.txt > control.new && mv control.new control.txt
[ "$(grep -A1 "^\[\(snow_model\|interception_model\|groundwater_flow\|SiltingUpModel\)\]" control.txt | grep -c "^0        switched off")" = 4 ] ||
  fail "the example's snow, interception, groundwater and silting-up switches were not found"
sed -i '/^\[irrigation\]/{n;s/^1 .*/0        irrigation switched off/}' control.txt
grep -q "^SurfStorSiltingUp .*readcode = 0; defaultValue = 0; writecode = 3;" control.txt ||
  fail "the example's surface water grid was not found"
grep -A1 '^\[SurfaceRoutingModel\]' control.txt | grep -q '^1 ' || fail "the example's surface routing is off"

period() {  # directory, start hour, end hour, read mode
  run_dir "$1"
  awk -v s="$2" -v e="$3" '/^\[model_time\]/ { print; getline; printf "%-9s start hour\n", s
        getline; print "17       start day"; getline; print; getline; print; getline
        printf "%-9s end hour\n", e; getline; print "17       end day"; next } { print }' \
    control.txt > "$1/control.txt"
  sed -i "s/^0                    read mode: the start state is computed/$4                    read mode/" "$1/control.txt"
  [ "$4" = 1 ] && sed -i 's/^\(SurfStorSiltingUp .*\)readcode = 0;/\1readcode = 1;/' "$1/control.txt"
  grep -q "^$4 *read mode" "$1/control.txt" || fail "$1: the read mode was not set"
}
run() {  # directory, processes
  (cd "$1" && $MPIRUN -np "$2" "$ZO" control.txt > run.out 2>&1)
}
ends="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc SurfStorSiltingUp"
for np in 1 2 3; do
  period "whole$np" 12 21 0
  period "first$np" 12 15 0
  period "second$np" 16 21 1
  run "whole$np" $np &
  whole=$!
  run "first$np" $np
  expect_rc $? 0 "the first part, $np processes"
  for f in $ends; do cp "first$np/$f" "second$np/" || fail "the first part wrote no $f"; done
  for r in $(seq 0 $((np - 1))); do
    cp "first$np/unsatzon_state_$r" "second$np/" || fail "process $r wrote no state file"
  done
  # Water stands on the surface where the restart takes over.
  python3 - "first$np/SurfStorSiltingUp" <<'PY' || fail "$np processes: no water on the surface at the restart"
import sys
from array import array
a = array('d')
a.frombytes(open(sys.argv[1], 'rb').read())
sys.exit(0 if sum(x for x in a[12:] if x > 0) > 1.0 else 1)
PY
  run "second$np" $np
  expect_rc $? 0 "the second part from the first's state, $np processes"
  wait $whole
  expect_rc $? 0 "the run through, $np processes"
  expect_not_in "second$np/run.out" "WARNING: the state file"

  for f in $ends sr_fluxes.stk; do
    cmp -s "whole$np/$f" "second$np/$f" || fail "$np processes: $f differs after the restart"
  done
  for f in sr_qd.stat sr_qi.stat sr_qg.stat sr_storage.stat routed.stat; do
    [ "$(wc -l < "second$np/$f")" -gt 6 ] || { fail "$np processes: $f holds no second part"; continue; }
    cmp -s <(tail -n 6 "whole$np/$f") <(tail -n 6 "second$np/$f") ||
      fail "$np processes: the second part of $f differs after the restart"
  done
  for r in $(seq 0 $((np - 1))); do
    cmp -s "whole$np/unsatzon_state_$r" "second$np/unsatzon_state_$r" ||
      fail "$np processes: unsatzon_state_$r differs after the restart"
  done
  # The runoff reached the rivers through the surface routing.
  awk 'NR > 3 { for (i = 5; i < NF; i++) s += $i } END { exit !(s > 0) }' "whole$np/sr_qd.stat" ||
    fail "$np processes: no direct runoff reached the rivers"
done
# The processes split the catchment inside rows (one shared row per strip
# boundary), and the run through ends the same on every count of them.
for np in 2 3; do
  shared=$(python3 - "whole$np/MPIRegions_0" <<'PY'
import sys
from array import array
a = array('d')
a.frombytes(open(sys.argv[1], 'rb').read())
ncols, nrows = int(a[0]), int(a[1])
cells = a[12:]
print(sum(len({x for x in cells[r * ncols:(r + 1) * ncols] if x != -9999}) > 1 for r in range(nrows)))
PY
)
  [ "$shared" = $((np - 1)) ] || fail "$np processes: $shared rows hold a strip boundary"
  for f in $ends sr_fluxes.stk sr_qg.stat sr_storage.stat routed.stat unsatzon_state_0; do
    cmp -s "whole1/$f" "whole$np/$f" || fail "$f differs between 1 and $np processes"
  done
done

[ $failures = 0 ] && echo "all restart checks of the surface routing passed"
exit $failures
