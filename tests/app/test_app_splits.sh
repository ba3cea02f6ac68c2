#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example (every module it switches on, six
# hourly steps) on 1, 2, 3 and 4 processes and with 1 and 4 threads: every
# file the runs write is the same byte for byte, the zone tables and the
# state file of process 0 included, whose routing section holds the channel
# storages to 17 digits. The cells' sums that feed the tables, the runoff
# concentration and the routing do not depend on how the cells are split.
# With equal process speeds every strip boundary of the catchment's
# irregular outline lies inside a row.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/minimal_run.sh"  # enter_example, run_dir, fail, expect_rc, MPIRUN
enter_example "$EXAMPLE"
end_example_at control.txt 1 5

for run in np1 np2 np3 np4 t4; do
  run_dir "$run"
  np=${run#np} threads=1
  [ "$run" = t4 ] && np=1 threads=4
  (cd "$run" && OMP_NUM_THREADS=$threads OMP_SCHEDULE=dynamic,1 \
    $MPIRUN -np "$np" -x OMP_NUM_THREADS -x OMP_SCHEDULE "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "the example, $run"
done
for np in 2 3 4; do
  # Rows of the owner grid that two processes share: one per boundary.
  shared=$(tail -n +7 "np$np/MPIRegions_0" | awk '{ delete seen; n = 0
    for (i = 1; i <= NF; i++) if ($i != -9999 && !($i in seen)) { seen[$i] = 1; n++ }
    if (n > 1) rows++ } END { print rows + 0 }')
  [ "$shared" = $((np - 1)) ] || fail "$np processes: $shared rows hold a strip boundary"
done
grep -q '^\[routing_model\]' np1/unsatzon_state_0 || fail "no routing section in unsatzon_state_0"
[ "$(awk 'NR > 3' np1/qg.stat | wc -l)" = 6 ] || fail "qg.stat: $(wc -l < np1/qg.stat) lines"

for run in np2 np3 np4 t4; do
  for f in np1/*; do
    name=$(basename "$f")
    case $name in MPIRegions_0 | *.xml | *.log | run.out | control.txt.*) continue ;; esac
    [ -f "$run/$name" ] || { fail "$run did not write $name"; continue; }
    cmp -s "$f" "$run/$name" || fail "$name differs between np1 and $run"
  done
  # Beyond those, each process writes its log and a state file of its own.
  others() { ls "$1" | grep -vc "^modell_\|^unsatzon_state_[1-9]"; }
  [ "$(others np1)" = "$(others "$run")" ] || fail "$run wrote other files"
done

[ $failures = 0 ] && echo "all checks of the split runs passed"
[ $failures = 0 ]
