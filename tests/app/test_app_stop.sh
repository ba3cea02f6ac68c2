#!/usr/bin/env bash
# A run of several MPI processes that stops on an error always tells why:
# when every process meets the error, the FATAL entries of process 0 reach
# the console and the diagnostics file before the job ends; when one process
# meets it alone, its own entries reach standard error under its rank. The
# exit code is the error's. Every case runs repeatedly, since what it guards
# against is a race between the processes.
set -u
ZO=$1
source "$(dirname "$0")/minimal_run.sh"
enter_minimal_run

# Every process stops: the silting-up model is switched on, and the small
# control file gives it no land-use grid.
awk 'on { print "1"; on = 0; next } /^\[SiltingUpModel\]/ { on = 1 } { print }' run.ctl > silting.ctl
grep -qx 1 <(sed -n '/^\[SiltingUpModel\]/{n;p}' silting.ctl) || fail "silting.ctl does not switch the silting-up model on"
# One process stops alone: each process writes its own HRU grid, and a
# directory in the place of one process's file makes only that write fail.
{ cat run.ctl; printf '[SpinUp]\n1 switch\n0 1  no pre-spin-up, one pass\n1 grid\nslope_angle 10 linear\n'; } > hru.ctl

# The runs wait more than they compute: several at a time, at most $limit.
limit=6
throttle() { while [ "$(jobs -rp | wc -l)" -ge $limit ]; do wait -n; done; }
# launch <dir> <processes> <control file> [file name blocked by a directory]
launch() {
  mkdir "$1" && cp "$3" zones.asc dem.asc MpiSpeedFactor.dat "$1/"
  [ $# -lt 4 ] || mkdir "$1/$4"
  throttle
  (cd "$1" && $MPIRUN -np "$2" "$ZO" "$3" -diagfile:diag > out.txt 2> err.txt; echo $? > rc) &
}

# The lone failures first, all at once: their processes wait out the time
# limit, idle, while the shorter runs come and go beside them.
limit=8
for np in 2 3; do
  for i in 1 2; do
    launch "alone1_np${np}_$i" $np hru.ctl All_HydrologicResponseUnits_001
    launch "alone0_np${np}_$i" $np hru.ctl All_HydrologicResponseUnits_000
  done
done
limit=14
for np in 2 3; do
  for i in $(seq 1 20); do launch "all_np${np}_$i" $np silting.ctl; done
done
wait

for dir in all_np*; do
  expect_rc "$(cat "$dir/rc")" 33 "$dir"
  expect_in "$dir/out.txt" "landuse1 not found in memory,"
  expect_in "$dir/out.txt" "These data are needed within SiltingUpModel"
  expect_in "$dir/out.txt" "(mpi-rank  0) Exception 33 caught at top level!"
  well_formed "$dir/diag_0.xml"
  expect_in "$dir/diag_0.xml" 'landuse1 not found in memory,;These data are needed within SiltingUpModel'
  expect_in "$dir/diag_0.xml" '<line level="0" description= "Program aborted with exit code 33"/>'
  # Process 0 told the reason: no other process repeats it.
  expect_not_in "$dir/err.txt" "(mpi-rank  1)"
done

# A lone stop: the reason under the stopping process's rank, on the console
# and in the file for process 0, on standard error for any other; no other
# process reports anything.
for dir in alone*; do
  rank=${dir:5:1}
  text="error creating All_HydrologicResponseUnits_00$rank for writing in binary mode."
  expect_rc "$(cat "$dir/rc")" 26 "$dir"
  stream=err.txt
  [ "$rank" != 0 ] || stream=out.txt
  expect_in "$dir/$stream" "(mpi-rank  $rank) $text"
  expect_in "$dir/$stream" "(mpi-rank  $rank) Exception 26 caught at top level!"
  for other in 1 2; do
    [ "$other" = "$rank" ] || expect_not_in "$dir/err.txt" "(mpi-rank  $other)"
  done
  if [ "$rank" = 0 ]; then
    well_formed "$dir/diag_0.xml"
    expect_in "$dir/diag_0.xml" "<line level=\"0\" description= \"$text\"/>"
  else
    expect_not_in "$dir/diag_0.xml" "error creating"
  fi
done

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all stop checks passed"
