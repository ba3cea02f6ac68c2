#!/usr/bin/env bash
# A restart continues the example exactly with its own settings: Penman-
# Monteith, whose relative sunshine of the last daylight lasts through the
# night, vegetation that follows the land-use table from day to day, snow
# with its glacier, interception, the unsaturated zone and the routing.
# The first two days run through against the same days split at midnight:
# the first half writes its start grids (binary doubles), its state files
# and the sunshine grid SSDTemp, the second starts from them with read
# mode 1. Every file that the second half writes (grids, stacks, state
# files, and the tables from their header on with their lines) is the same
# bit for bit as the run through's, on 1 and 3 processes. A state file that
# does not carry the two states (of an older version) restarts with one
# WARNING; a malformed piece stops the run with 71 and its FATAL text. The
# sanitizer build leaves the script out: unit tests take the new code
# through its paths there (the state section's pieces, the sunshine grid
# written and read back), and the restart of the unsaturated zone the
# vegetation grids.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN, compare_second_half
enter_example "$EXAMPLE"

# Binary double grids; the unsaturated zone's start grids written at the
# end of the run (the snow storages are already).
sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/
        /^\[unsatzon_model\]/,/^\[/{/^\(theta\|hh\|hgeo\|gwstand\.asc\|gwtheta\.asc\|gwlevel\.asc\|qb\.asc\) /{n;s/^[03]\( .*\)\?$/3/}}' control.txt
[ "$(sed -n '/^\[unsatzon_model\]/,/^\[/p' control.txt | grep -c '^3$')" = 7 ] ||
  fail "the example's start grid lines were not found"
# The aquifers and the silting-up model restart from states of their own,
# which this run does not hand on.
sed -i '/^\[\(groundwater_flow\|SiltingUpModel\)\]/{n;s/^1        switched on/0        switched off/}' control.txt
[ "$(grep -A1 '^\[\(groundwater_flow\|SiltingUpModel\)\]' control.txt | grep -c '^0        switched off')" = 2 ] ||
  fail "the example's groundwater and silting-up switches were not found"
# A soil-moisture event in progress starts again after a restart; schedule
# rules from the rivers and the aquifers continue exactly, and with them the
# river water the routing hands on to the first step.
sed -i 's/^1 meadow_river       3 2   0.5 0.1$/1 meadow_river       1 2   20 3.45  2   1 1 6.0   1 2 6.0/' control.txt
grep -q "^1 meadow_river       1 2 " control.txt || fail "the example's river irrigation rule was not found"
grep -q "^1        method: Penman-Monteith" control.txt || fail "the example's evapotranspiration is not Penman-Monteith"
grep -q "^  JulDays = 1 180 366;" control.txt || fail "the example's vegetation does not change from day to day"
starts="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc snow_solid.asc snow_liquid.asc
        snow_total.asc snow_days.asc snow_age.asc interception_storage.asc
        interception_storage_Layer_1.asc SSDTemp"

period() {  # <directory> <start day> <end day> <end hour> <read mode>
  run_dir "$1"
  sed -i "s/^1        start day/$(printf '%-9s' "$2")start day/
          s/^0 \( *\)\(read mode: the start state is computed\|read the storages from\|readgrid: start with empty\)/$5 \1\2/" \
    "$1/control.txt"
  end_example_at "$1/control.txt" "$3" "$4"
  [ "$(grep -c "^$5 *\(read mode: the start\|read the storages from\|readgrid: start with empty\)" "$1/control.txt")" = 3 ] ||
    fail "$1: the example's read modes were not found"
}
run() {  # <directory> <processes>
  (cd "$1" && $MPIRUN -np "$2" "$ZO" control.txt > run.out 2>&1)
}
# The second half's start: the first half's start grids and state files.
take_start() {  # <from> <to> <processes>
  for f in $starts; do cp "$1/$f" "$2/" || fail "$1 wrote no $f"; done
  for r in $(seq 0 $(($3 - 1))); do cp "$1/unsatzon_state_$r" "$2/" || fail "$1 wrote no state file $r"; done
}

for np in 1 3; do
  period "whole$np" 1 2 23 0
  period "first$np" 1 1 23 0
  period "second$np" 2 2 23 1
  run "whole$np" $np &
  whole=$!
  run "first$np" $np
  expect_rc $? 0 "the first half, $np processes"
  expect_in "first$np/unsatzon_state_0" " (vegetation day: hour day month year, and 1 when an end-of-day update set it) 0 (daylight steps summed in the grid SSDTemp)"
  take_start "first$np" "second$np" $np
  run "second$np" $np
  expect_rc $? 0 "the second half, $np processes"
  expect_not_in "second$np/run.out" "WARNING: the state file"
  wait $whole
  expect_rc $? 0 "the run through, $np processes"
  compare_second_half "whole$np" "second$np" "$np processes"
done

# The first step of a restart from state files without the carried states,
# and from ones whose sunshine piece counts -1 daylight steps, on 3
# processes: the WARNING comes once, the FATAL text always.
for np in 3; do
  period "old$np" 2 2 0 1
  period "bad$np" 2 2 0 1
  take_start "first$np" "old$np" $np
  take_start "first$np" "bad$np" $np
  sed -i 's/ (number of subasins) .*/ (number of subasins)/' "old$np"/unsatzon_state_*
  sed -i 's/ 0 (daylight steps summed/ -1 (daylight steps summed/' "bad$np"/unsatzon_state_*
  run "old$np" $np &
  old=$!
  run "bad$np" $np
  expect_rc $? 71 "a malformed carried state, $np processes"
  text="error reading the states carried behind the number of sub-basins in the state file unsatzon_state_0: (number of subasins) 23 1 1 2004 1 (vegetation day: hour day month year, and 1 when an end-of-day update set it) -1 (daylight steps summed in the grid SSDTemp)"
  expect_in "bad$np/run.out" "(mpi-rank  0) $text"
  expect_in "bad$np/Pluvan_Diag_0.xml" "<line level=\"0\" description= \"$text\"/>"
  wait $old
  expect_rc $? 0 "a state file without the carried states, $np processes"
  text="the state file unsatzon_state_0 does not carry the date of the vegetation grids (they hold the values of the start date, not those of the last daily update) and the relative sunshine of the last daylight, SSDTemp (it starts at 0.5) (a file of an older version, or of a run without them): this run does not continue the earlier one exactly"
  [ "$(grep -cF "$text" "old$np/run.out")" = 1 ] ||
    fail "$np processes: not one WARNING of the state file without the carried states"
  expect_in "old$np/Pluvan_Diag_0.xml" "<line level=\"2\" description= \"$text\"/>"
done

[ $failures = 0 ] && echo "all restart checks passed"
exit $failures
