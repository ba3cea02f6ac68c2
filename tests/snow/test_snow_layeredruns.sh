#!/usr/bin/env bash
# The layered snow cover in whole runs of the example with soil heat: the
# snow stacks and the grids and stacks they touch are the same on 1, 2 and
# 3 processes and on 1 and 4 threads; and the snow dump files, from a start
# state whose snow stack has a gap (ice in level 1 over an empty level 2)
# in the first three cells of the catchment: "-dumpmode:2" writes two files
# and one closing entry, "-dumpmode" alone a file for every trigger, and
# "-closeAfterDump" ends a run on 2 processes with 199 and the FATAL entry
# after process 1 wrote its file, without a hang. A stored snow stack of
# another level count stops the set-up with 13.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$EXAMPLE" control.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
{ echo; heat_transfer_section; echo; layered_snow_sections 3; } >> control.txt

# The sanitizer pass compares 1 process with 3 only (see mpi_counts).
runs=${RUNS:-np1 $(for n in $(mpi_counts); do printf 'np%s ' "$n"; done)t4}
outputs="swes swel tsnow thetasnow hsnow zsnow qsnow dzsnow rhosnow upper.asc theta temper snow_solid.asc qg.stat"
for run in $runs; do
  mkdir "$run" && cp control.txt ./*.asc ./*.dat "$run/" && echo 1 > "$run/MpiSpeedFactor.dat"
  np=${run#np}; threads=1
  [ "$run" = t4 ] && np=1 && threads=4
  (cd "$run" && OMP_NUM_THREADS=$threads OMP_SCHEDULE=dynamic,1 timeout 300 $MPIRUN -np "$np" "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "layered snow, $run"
done
for f in $outputs; do [ -s "np1/$f" ] || fail "the run wrote no $f"; done
# Snow lay in the layers at the end (level 3 of some cell holds ice).
awk 'NR > 12 { for (i = 1; i <= NF; ++i) if ($i > 0.1) found = 1 } END { exit !found }' np1/swes ||
  fail "no snow in the layers at the end of the run"
for run in $runs; do
  for f in $outputs; do
    cmp -s "np1/$f" "$run/$f" || fail "$f differs between np1 and $run"
  done
done

# ---- dumps ----
# Three hours from the state np1 ended with (read mode 3).
sed -i 's/^3        end day/1        end day/; s/^23       end hour/2        end hour/' control.txt
awk '
  /^\[unsatzon_model\]/ { in_section = 1 }
  /^\[/ && !/^\[unsatzon_model\]/ { in_section = 0 }
  in_section && code_next { print "3                    written at the end"; code_next = 0; next }
  in_section && /^(theta|hh|hgeo|gwstand\.asc|gwtheta\.asc|gwlevel\.asc|qb\.asc) / { code_next = 1 }
  { print }' control.txt > control.new && mv control.new control.txt
mkdir start && cp control.txt ./*.asc ./*.dat start/
(cd start && "$ZO" control.txt > run.out 2>&1); expect_rc $? 0 "the run that writes the start state"
sed -i 's/^0                    read mode: the start state is computed/3                    read mode: the start state from the files/' control.txt
# Ice in level 1 of the first three cells of the catchment (the top rows:
# process 1 of 2), level 2 empty.
python3 - start/swes <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
header, values = lines[:12], " ".join(lines[12:]).split()
levels = int(header[11].split()[1]) + 1
cells = [i // levels for i in range(0, len(values), levels) if values[i] != "-9999"][:3]
for cell in cells:
    values[cell * levels + 1] = "5"
    values[cell * levels + 2] = "0"
open(sys.argv[1], "w").write("\n".join(header + [" ".join(values[i:i + levels]) for i in range(0, len(values), levels)]) + "\n")
PY
starts="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc temper swes swel tsnow thetasnow hsnow zsnow dzsnow rhosnow upper.asc unsatzon_state_0"
run() {  # directory, processes, arguments...
  local dir=$1 np=$2; shift 2
  mkdir "$dir" && cp control.txt ./*.asc ./*.dat "$dir/" && echo 1 > "$dir/MpiSpeedFactor.dat"
  for f in $starts; do [ -e "start/$f" ] && cp "start/$f" "$dir/"; done
  (cd "$dir" && timeout 300 $MPIRUN -np "$np" "$ZO" control.txt "$@" > run.out 2>&1)
}
snow_dumps() { ls "$1" | grep -c '_swes(1)_dump_row_.*\.dmp$'; }

# Process 1 stops alone and waits out the others' time limit, idle: the
# other runs go on meanwhile.
run close 2 -dumpmode -closeAfterDump &
close=$!

run limit 1 -dumpmode:2
expect_rc $? 0 "-dumpmode:2"
[ "$(snow_dumps limit)" = 2 ] || fail "-dumpmode:2 wrote $(snow_dumps limit) snow dump files"
[ "$(grep -c 'has now be written' limit/run.out)" = 1 ] ||
  fail "-dumpmode:2: the closing entry is not there exactly once"
expect_in limit/run.out "maxDumpFiles=2 active!"
# The file: 4 stacks of 4 levels and "upperIndexSnow", 6 cell values, one
# land-use layer, elevation and input water, the radiation correction
# (method 1 has no wind and no energy balance), and the glacier share of
# the example's ice grid: 28 doubles, 4 integers.
file=$(ls limit | grep '_swes(1)_dump_row_' | head -1)
case "$file" in MPI_0_swes\(1\)_dump_row_*_col_*_2004010100.dmp) ;; *) fail "dump file name $file" ;; esac
[ "$(stat -c %s "limit/$file")" = $((28 * 8 + 4 * 4)) ] ||
  fail "dump file $file holds $(stat -c %s "limit/$file") bytes"

run all 1 -dumpmode
expect_rc $? 0 "-dumpmode without a limit"
[ "$(snow_dumps all)" = 9 ] || fail "-dumpmode: $(snow_dumps all) snow dump files for 3 cells in 3 steps"
expect_not_in all/run.out "has now be written"

# A stored snow stack of another level count: 13, naming the stack (the
# first one read has its own text).
for stack in thetasnow:theta_Snow:"snow levels" swes:SnowWaterEquivalentSolid:levels; do
  file=${stack%%:*}; rest=${stack#*:}; name=${rest%%:*}; words=${rest#*:}
  mkdir "levels_$file" && cp control.txt ./*.asc ./*.dat "levels_$file/"
  for f in $starts; do [ -e "start/$f" ] && cp "start/$f" "levels_$file/"; done
  python3 - "levels_$file/$file" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
header, values = lines[:12], " ".join(lines[12:]).split()
levels = int(header[11].split()[1]) + 1
header[11] = "numlevels\t%d" % (levels - 2)
cells = [values[i:i + levels - 1] for i in range(0, len(values), levels)]
open(sys.argv[1], "w").write("\n".join(header + [" ".join(c) for c in cells]) + "\n")
PY
  (cd "levels_$file" && "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 13 "$file of 2 levels"
  expect_in "levels_$file/run.out" "wrong number of $words in stack $name (there are 2 level, it must be 3"
done

wait $close
expect_rc $? 199 "-closeAfterDump on 2 processes"
expect_in close/run.out "Snowm odel: command line option -closeAfterDump active!"
expect_in close/run.out " a dumpfile has been written and Pluvan aborts now."
ls close/MPI_1_swes\(1\)_dump_row_*.dmp > /dev/null 2>&1 ||
  fail "-closeAfterDump: process 1 wrote no snow dump file: $(ls close | grep dmp | tr '\n' ' ')"

[ $failures = 0 ] && echo "all layered snow run checks passed"
exit $failures
