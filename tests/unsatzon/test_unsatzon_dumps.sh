#!/usr/bin/env bash
# Cell dumps in whole runs of the example: a start state with one layer far
# above saturation (read mode 3 reads the stacks and grids that a first run
# wrote) triggers a dump in the first internal step. "-closeAfterDump" ends
# a run on 2 processes with 199 and the FATAL entry after the file is
# written, without a hang; "-repairAfterDump" with a limit of one file
# writes one file, repairs and goes on to the end; without "-dumpmode"
# nothing is written.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
# Three hours; the start grids and stacks written at the end of the run.
end_example_at control.txt 1 2
awk '
  /^\[unsatzon_model\]/ { in_section = 1 }
  /^\[/ && !/^\[unsatzon_model\]/ { in_section = 0 }
  in_section && code_next { print "3                    written at the end"; code_next = 0; next }
  in_section && /^(theta|hh|hgeo|gwstand\.asc|gwtheta\.asc|gwlevel\.asc|qb\.asc) / { code_next = 1 }
  { print }' control.txt > control.new && mv control.new control.txt
mkdir start && cp control.txt ./*.asc ./*.dat start/
(cd start && "$ZO" control.txt > run.out 2>&1); expect_rc $? 0 "the run that writes the start state"
ends="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc"
# Layer 2 of the first cell of the catchment (the top rows: process 1 of
# 2, so that the stop starts on a process other than 0) at a water content
# of 0.9, far above saturation.
python3 - start/theta <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
header, values = lines[:12], lines[12:]
levels = int(header[11].split()[1]) + 1
first = min(i for i, v in enumerate(values) if v.strip() not in ("", "-9999"))
cell = first // levels
values[cell * levels + 2] = "0.9"
open(sys.argv[1], "w").write("\n".join(header + values))
PY
sed -i 's/^0                    read mode: the start state is computed/3                    read mode: the start state from the files/' control.txt

run() {  # directory, processes, arguments...
  local dir=$1 np=$2; shift 2
  run_dir "$dir"
  # The routing reads its section of the state file with this read mode.
  for f in $ends unsatzon_state_0; do cp "start/$f" "$dir/"; done
  (cd "$dir" && timeout 300 $MPIRUN -np "$np" "$ZO" control.txt "$@" > run.out 2>&1)
}

# Process 1 stops alone and waits out the others' time limit, idle: the
# other runs go on meanwhile.
run close 2 -dumpmode -closeAfterDump &
close=$!

run repair 1 -dumpmode:1 -repairAfterDump
expect_rc $? 0 "-repairAfterDump with one file"
[ "$(ls repair | grep -c '\.dmp$')" = 1 ] || fail "-dumpmode:1 wrote $(ls repair | grep -c '\.dmp$') files"
expect_in repair/run.out "continuing from now on without that message..."
expect_in repair/run.out "reached end of simulation sucessfully"

run plain 1
expect_rc $? 0 "the same run without dumps"
[ "$(ls plain | grep -c '\.dmp')" = 0 ] || fail "a run without -dumpmode wrote dump files"

wait $close
expect_rc $? 199 "-closeAfterDump on 2 processes"
expect_in close/run.out "command line option -closeAfterDump active!"
expect_in close/run.out " a dumpfile has been written and Pluvan aborts now."
ls close/MPI_1_theta\(2\)_dump_row_*_substep_1_2004*.dmp > /dev/null 2>&1 ||
  fail "-closeAfterDump: process 1 wrote no dump file: $(ls close | grep dmp | tr '\n' ' ')"

[ $failures = 0 ] && echo "all dump run checks passed"
exit $failures
