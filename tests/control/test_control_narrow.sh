#!/usr/bin/env bash
# A domain of three columns (a valley strip cut from the example: every
# grid cut to columns 12-14, where the river runs) on two and three
# processes: a row that two processes share holds a run of each owner in
# the run table of process 0, and the table must have room for them. The
# runs, with the groundwater and the surface routing that exchange cells
# across the strip boundaries, write every file of the one-process run
# byte for byte.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_rc, run_dir, mpi_counts, MPIRUN
enter_example "$EXAMPLE"
end_example_at control.txt 1 5

for grid in *.asc; do
  awk -v first=12 -v last=14 '
    NR == 1 { print "ncols " (last - first + 1); next }
    NR == 3 { print "xllcorner " ($2 + (first - 1) * cell); next }
    NR <= 6 { print; next }
    { line = $first; for (i = first + 1; i <= last; i++) line = line " " $i; print line }
  ' cell="$(awk 'NR == 5 { print $2 }' "$grid")" "$grid" > "$grid.cut" && mv "$grid.cut" "$grid"
done
grep -q '^ncols 3$' zones.asc || fail "the zone grid was not cut"
# The control cells move into the strip (row 12, column 2); sub-basin 13
# lies outside it, and so leaves the routing.
sed -i 's/^12 10 /12 2  /; /^TG 13 /d; /^  OL 13 /d' control.txt
[ "$(grep -c '^12 2 ' control.txt)" = 2 ] || fail "the control cells were not moved"

for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && OMP_NUM_THREADS=1 $MPIRUN -np "$np" "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "three columns on $np processes"
done
# The strips: rows that two processes share.
for np in $(mpi_counts); do
  owners=$(tail -n +7 "np$np/MPIRegions_0" | awk '{ delete seen; n = 0
    for (i = 1; i <= NF; i++) if ($i != -9999 && !($i in seen)) { seen[$i] = 1; n++ }
    if (n > most) most = n } END { print most + 0 }')
  [ "$owners" = 2 ] || fail "$np processes: $owners owners at most in a row"
  # Beyond the owner grid and the logs, each process writes a state file
  # of its own.
  diff -rq --exclude=MPIRegions_0 --exclude='*.xml' --exclude='*.log' --exclude=run.out \
    --exclude='control.txt.*' np1 "np$np" | grep -v "^Only in np$np: unsatzon_state_[1-9]$" > diff.txt
  [ -s diff.txt ] && fail "1 and $np processes: $(cat diff.txt)"
done
[ "$(ls np1 | wc -l)" -gt 60 ] || fail "the run of one process wrote only $(ls np1 | wc -l) files"

[ $failures = 0 ] && echo "all checks of the narrow domain passed"
[ $failures = 0 ]
