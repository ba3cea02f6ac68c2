#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its routing: the outlet carries
# the inflow from upstream and the runoff of the unsaturated zone from the
# first step on; the start-up fills the channels; the routed outputs and the
# routing's state file are the same on 1, 2 and 3 processes; an inflow file
# whose dates do not follow the model time, or that ends too early, stops the
# run with its error; a state file that cannot be written is a WARNING of the
# routing, and the unsaturated zone, which writes its section into the same
# file, ends the run with 64 once its model end is done.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
# One day of the example's model time keeps the runs short.
end_example_at control.txt 1
grep -q '^1        switched on' control.txt || fail "the example does not switch the routing on"

for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "example with routing, $np processes"
done

cd np1
out=run.out
expect_in $out "reached end of simulation sucessfully"
! grep -qF "hands zero runoff" $out || fail "a WARNING of zero runoff is still logged"
expect_in $out "checking connection of internal inflows and abstractions"
# Passes: per element the slowest travel time at qmin (first table row,
# whole hours), summed; at least one.
t() { awk 'f && NF > 10 { print int($10); exit } /^---/ { n++; if (n == 3) f = 1 }' "$1"; }
upper=$(t wq_table.004)
outlet=$(for f in wq_table.002 wq_table.003 wq_tabZL.001; do t $f; done | sort -n | tail -1)
passes=$((upper + outlet))
[ $passes -ge 1 ] || passes=1
expect_in $out "routing the initialization discharges ($passes times)"
# The routing writes its section into the state file that the unsaturated
# zone names, with the rank of process 0 appended.
head -n 1 unsatzon_state_0 | grep -qx '\[routing_model\]' ||
  fail "unsatzon_state_0: $(head -c 200 unsatzon_state_0)"
grep -q "(number of reservoirs)" unsatzon_state_0 || fail "unsatzon_state_0 holds no element"

# The routed discharge in m3/s, every sub-basin every step: the outlet (11,
# the first column) carries more than the 0.35 m3/s from upstream from the
# first step, and every sub-basin carries the runoff of its soils.
[ "$(awk 'NR > 3' routed.stat | wc -l)" = 24 ] || fail "routed.stat: $(wc -l < routed.stat) lines"
awk 'NR > 3 { if (!($5 > 0.35 && $6 > 0 && $7 > 0 && $8 > 0)) bad = 1 }
     END { exit bad }' routed.stat || fail "routed.stat: $(sed -n 4p routed.stat)"
cd ..

# Only rank 0 routes, its start-up fill from the set-up runoff of the whole
# sub-basins, summed exactly: the routed outputs and the routing's state
# do not depend on the processes.
for np in $(mpi_counts); do
  for f in np1/routed.stat np1/wq_tab*; do
    cmp -s "$f" "np$np/$(basename "$f")" || fail "$(basename "$f") differs between 1 and $np processes"
  done
  # The state file of process 0, the routing's section first.
  cmp -s np1/unsatzon_state_0 "np$np/unsatzon_state_0" ||
    fail "unsatzon_state_0 differs between 1 and $np processes"
done

# Inflow rows that do not follow the model time, and a file that ends early.
run_dir errors && cd errors
sed -i 's/^2004 01 01 05 0.350/2004 01 01 06 0.350/' inflow_upstream.dat
"$ZO" control.txt > date.out 2>&1; expect_rc $? 36 "an inflow row with another date"
expect_in date.out "error comparing dates in inflow_upstream.dat:"
expect_in date.out "should be: 2004.1.1, 5. h."
head -n 12 ../inflow_upstream.dat > inflow_upstream.dat  # 2 header lines, 0..9 h
"$ZO" control.txt > end.out 2>&1; expect_rc $? 39 "an inflow table that ends early"
expect_in end.out "reached end of file!"
cd ..

# A state file that cannot be written: the routing's WARNING, then the
# unsaturated zone's FATAL entry, and 64 after the model end.
run_dir unwritable && cd unwritable
mkdir unsatzon_state_0
"$ZO" control.txt > run.out 2>&1; expect_rc $? 64 "a state file that cannot be written"
expect_in run.out "couldn´t open file \"./unsatzon_state_0\""
expect_in run.out "reached end of simulation sucessfully"
expect_in run.out "error opening storage content file ./unsatzon_state_0"
expect_in modell_0.log "mean soil water content for all cells at model-end"
cd ..

[ $failures = 0 ] && echo "all routing run checks passed"
