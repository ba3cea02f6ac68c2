#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example: every sub-model switched off runs
# from set-up to the exit entries on one and several processes; spin-up
# repetitions and the temperature pre-spin-up; sections and arguments that
# end a run with their error code.
set -u
ZO=$1
EXAMPLE=$2
MPIRUN=${PLUVAN_MPIRUN:-mpirun --allow-run-as-root --oversubscribe}
source "$(dirname "$0")/minimal_run.sh"  # mpi_counts, run_dir
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
expect_not_in() { ! grep -qF -- "$2" "$1" || fail "$1 holds: $2"; }
expect_rc() { [ "$1" = "$2" ] || fail "$3: exit code $1, expected $2"; }
expect_count() { [ "$(grep -cF -- "$3" "$1")" = "$2" ] || fail "$1: expected $2 lines with: $3"; }

cp "$EXAMPLE" control.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .

# The whole path, in order: set-up, the step, release, exit entries. Each
# process count runs in a directory of its own; equal process speeds give
# reproducible shares without the timed benchmark.
for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && $MPIRUN -np $np "$ZO" control.txt > ../run.out 2>&1)
  expect_rc $? 0 "example, $np processes"
  sed 's/^(mpi-rank  [0-9]) //' run.out | grep -F -e "end of initialization reached..." \
    -e "reached end of simulation sucessfully" -e "deleting modules..." -e "exitcode 0" \
    -e "the end." > order.out
  printf '%s\n' "end of initialization reached..." "reached end of simulation sucessfully" \
    "deleting modules..." "exitcode 0" "the end." | cmp -s - order.out ||
    fail "example, $np processes: entries out of order: $(tr '\n' '|' < order.out)"
  grep -A2 -F "exitcode 0" run.out | grep -qF "o.k." || fail "no o.k. after the exit code"
  for r in $(seq 0 $((np - 1))); do expect_in run.out "for instance: $r"; done
  [ -s "np$np/MPIRegions_0" ] || fail "example, $np processes: no owner grid MPIRegions_0"
done
# Results do not depend on the number of processes: every file the runs
# write, other than the owner grid and the logs, is the same byte for byte,
# the zone tables and the state file that process 0 writes for the whole
# catchment included (the other processes' state files hold their own
# cells' snow).
compare_runs() {  # reference directory, other directory, what
  for f in "$1"/*; do
    name=$(basename "$f")
    case $name in MPIRegions_0 | *.xml | *.log | control.txt.*) continue ;; esac
    [ -f "$2/$name" ] || { fail "$3 did not write $name"; continue; }
    cmp -s "$f" "$2/$name" || fail "$name differs between $1 and $3"
  done
  # The control point's line goes to the log of the process that owns its
  # cell; every process appends the snow model's section to a state file of
  # its own.
  others() { ls "$1" | grep -vc "^modell_\|^unsatzon_state_[1-9]"; }
  [ "$(others "$1")" = "$(others "$2")" ] || fail "$3 wrote other files"
}
for np in $(mpi_counts); do compare_runs np1 "np$np" "$np processes"; done
# The radiation correction and the evapotranspiration wrote their grids and
# tables.
for f in radiation_correction.asc shadow.asc corr_temperature.asc pot_transpiration.asc \
  pot_transpiration_Layer_1.asc potential_interception.asc potential_evaporation.asc \
  pot_transpiration.stat pot_transpiration_Layer_1.stat corrected_radiation.stat cloudiness.stat; do
  [ -s "np1/$f" ] || fail "the example wrote no $f"
done
expect_in np1/pot_transpiration.stat "pot_transpiration0(Penman/Monteith)_"
expect_in np1/pot_transpiration_Layer_1.stat "pot_transpiration1(Penman/Monteith)_"
expect_in np1/corrected_radiation.stat "Global_Radiation_corrected_by_Exposition_"
# Interception before the snow model, and the step total of real
# evapotranspiration: with neither snow nor soil water yet it is the
# interception evaporation alone.
for f in throughfall.asc interception_evaporation.asc interception_storage.asc \
  real_transpiration.asc real_evaporation.asc throughfall.stat interception_storage.stat; do
  [ -s "np1/$f" ] || fail "the example wrote no $f"
done
expect_in np1/throughfall.stat "throughfall_in_mm_layer_0_"
expect_in np1/interception_evaporation.stat "interception_evaporation_in_mm_layer_0_"
expect_in np1/interception_storage_Layer_1.stat "interception_storage_in_mm_layer_1_"
cmp -s np1/real_transpiration.asc np1/interception_evaporation.asc ||
  fail "the step total differs from the interception evaporation"

# The runs below show what they check within the first day.
end_example_at control.txt 1

# Spin-up: switch 1 repeats the model time, any other switch runs it once.
# Spin-up runs group the cells into units by the topographic index (one
# class of width 100: a single unit).
# The routing's inflow file follows the model time once: spin-up runs
# switch the unsaturated zone off, and with it the routing.
with_spinup() {  # name, section lines
  { awk 'on { print "0"; on = 0; next } /^\[unsatzon_model\]/ { on = 1 } { print }' control.txt
    printf '[SpinUp]\n%s\ntopographic_faktor 100 linear\n' "$2"; } > "$1.txt"
  "$ZO" "$1.txt" > "$1.out" 2>&1
}
# Nothing but the number of repetitions may follow the pre-spin-up switch.
with_spinup repeat3 "1 spin-up on
0
3 repetitions
1 grid"
expect_rc $? 0 "spin-up with 3 repetitions"
expect_count repeat3.out 2 "SpinUp reached end of defined time range"
expect_in repeat3.out "for run #2, resetting inputs and starting again now (repetition 3 of 3)"
with_spinup switch2 "2
0
3
1"
expect_rc $? 0 "spin-up switch 2"
expect_count switch2.out 0 "SpinUp reached end of defined time range"
with_spinup none "1
0
0
1"
expect_rc $? 0 "spin-up without repetitions"
expect_in none.out "reached end of simulation sucessfully"
with_spinup pre "1
1
1
1"
expect_rc $? 16 "temperature pre-spin-up without heat transfer (1040)"
expect_in pre.out "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
# With the unsaturated zone and its heat transfer on, the pass sets the soil
# temperatures and writes its grids.
{ cat control.txt; heat_transfer_section 0 0
  printf '\n[SpinUp]\n1\n1\n1\n1\ntopographic_faktor 100 linear\n'; } > pre_heat.txt
"$ZO" pre_heat.txt > pre_heat.out 2>&1
expect_rc $? 0 "temperature pre-spin-up"
expect_in pre_heat.out "pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
# min_to_int_end is 60 minutes: the step stamped 23 h ends the day.
expect_in pre_heat.out "temperature pre-SpinUp 1.1.2004 23. h"
for f in FreezingDegreeDays thawingDegreeDays AnnualTemperature Soil_Temperature_Stack; do
  [ -s "$f" ] || fail "the pre-spin-up wrote no $f"
done
sed 's/^temperature$/x/; s/^precipitation$/temperature/; s/^x$/precipitation/' control.txt > swapped.txt
cp control.txt keep.txt && cp swapped.txt control.txt
with_spinup pre_precipitation "1
1
1
1"
expect_rc $? 11 "pre-spin-up with precipitation first (1035)"
cp keep.txt control.txt
expect_in pre_precipitation.out "temperature interpolation not found. This is required for pre-SpinUp!"
expect_in pre_precipitation.out "Exception 1035 caught at top level!"

# Sections every run needs, and a broken dump option.
for section in substance_transport precipitation_correction SurfaceRoutingModel; do
  sed "s/^\[$section\]/[renamed]/" control.txt > "no_$section.txt"
  "$ZO" "no_$section.txt" > "no_$section.out" 2>&1; expect_rc $? 17 "without [$section]"
  expect_in "no_$section.out" "Exception 17 caught at top level!"
done
expect_in no_precipitation_correction.out "error in control file, [precipitation_correction]"
expect_in no_SurfaceRoutingModel.out "error in control file, [SurfaceRoutingModel]"
"$ZO" control.txt -dumpmode:abc > dump.out 2>&1; expect_rc $? 37 "-dumpmode:abc (1061)"
expect_in dump.out "invalid number of max dumpfiles given in argument -dumpmode:abc, stopped at abc"
expect_in dump.out "exceptions in ModellApplication::init() caught!"
"$ZO" control.txt -dumpmode:7 > dump.out 2>&1; expect_rc $? 0 "-dumpmode:7"
expect_in dump.out "max dumpfiles given in argument -dumpmode:7 read as 7"

# The surface routing switched on sets itself up, is wired to the soil
# model and runs to the end.
awk '/^\[SurfaceRoutingModel\]$/ {
       print; print "1 on"; getline; getline; print "$step"
       print "1 method"; print "sr_qd.stat 0"; print "sr_qi.stat 0"; print "sr_qb.stat 0"
       print "sr_qg.stat 0"; print "sr_velocity.stk"; print "0"; print "sr_fluxes.stk"; print "0"
       print "0.001"; print "10"; print "0.001"; print "10"; print "60 minimum sub time step"
       print "600 maximum sub time step"; print "0.01"; print "1.0"
       print "0 read control parameter for storage grids"; next }
     { print }' control.txt > surface.txt
"$ZO" surface.txt > surface.out 2>&1; expect_rc $? 0 "surface routing switched on"
expect_in surface.out "looking for longest flow travel time"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all whole-run checks passed"
