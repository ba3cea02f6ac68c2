#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its unsaturated zone: the set-up
# writes the model-start summary, the control point's line in the log of the
# process that owns its cell, the statistics and point-file headers; the
# steps move the soil water and concentrate the runoff; grids, stacks, point
# files, statistics and the routed discharge are the same on 1, 2 and 3
# processes and on 1 and 4 threads. The same with heat transfer switched on;
# errors of the section stop every process.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
# Three hours of the example's model time keep the runs short.
end_example_at control.txt 1 2

# A negative travel time inside a sub-basin, on every process count. The
# process that meets it alone waits for the others before it ends the job,
# idle: these runs start first, and the others go on meanwhile.
run_dir errors
for np in 2 3; do
  run_dir "errors/flow$np" && sed '8s/ 2333 / -5 /' flow_times.asc > "errors/flow$np/flow_times.asc"
  (cd "errors/flow$np" && $MPIRUN -np $np "$ZO" control.txt > flow.out 2>&1; echo $? > rc) &
done

for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && OMP_NUM_THREADS=1 $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "example with the unsaturated zone, $np processes"
done
run_dir t4
(cd t4 && OMP_NUM_THREADS=4 OMP_SCHEDULE=dynamic,1 "$ZO" control.txt > run.out 2>&1)
expect_rc $? 0 "example with the unsaturated zone, 4 threads"

cd np1
expect_in modell_0.log "mean soil water content for all cells at model-start: "
expect_in modell_0.log "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
# The example's glacier cells (ice_firn.asc) have a line of their own.
expect_in modell_0.log "mean soil water content for partly or completely glacierized cells at model-start: "
expect_in modell_0.log "soil water content (for control point r=12 c=10) at model-start: "
expect_in gwstand.stat "groundwater level [m below surface] (GWSTAND)"
expect_in sb2.stat "abs. soil moisture 0..profile depth per zone "
expect_in theta.txt "YY	MM	DD	HH	theta[12][10][1]	[2]	"
expect_in otherdata.txt "	ROOT	Albedo	RSE	LAI_1	VCF_1	RSC_1	RSI_1	ROOT_1	Z0_1"
for f in theta gwstand.asc qbottom.txt theta.txt hhyd.txt otherdata.txt etr.txt interflow.txt; do
  [ -s "$f" ] || fail "the example wrote no $f"
done
# Three hourly rows in each point file, the zone shares logged, and a total
# runoff for every sub-basin every step.
[ "$(awk 'NR > 1' theta.txt | wc -l)" = 3 ] || fail "theta.txt: $(wc -l < theta.txt) lines"
[ "$(awk 'NR > 1' otherdata.txt | wc -l)" = 3 ] || fail "otherdata.txt: $(wc -l < otherdata.txt) lines"
expect_in modell_0.log "flow time distribution:"
expect_in modell_0.log "TG	  11	(  2	Zonen):"
[ "$(awk 'NR > 3' qg.stat | wc -l)" = 3 ] || fail "qg.stat: $(wc -l < qg.stat) lines"
awk 'NR > 3 { for (i = 5; i <= 9; i++) if (!($i > 0)) bad = 1 } END { exit bad }' qg.stat ||
  fail "qg.stat: $(sed -n 4p qg.stat)"
! grep -qF "hands zero runoff" run.out || fail "a WARNING of zero runoff is still logged"
cd ..

summary() { grep -h "at model-start" "$1"/modell_*.log | sort; }
outputs="theta gwstand.asc gwstand.stat sb2.stat qg.stat qbottom.txt theta.txt hhyd.txt
  otherdata.txt etr.txt interflow.txt"
outputs="$outputs routed.stat"
for f in $outputs; do
  cmp -s "np1/$f" "t4/$f" || fail "$f differs between 1 and 4 threads"
done
for np in $(mpi_counts); do
  for f in $outputs; do
    cmp -s "np1/$f" "np$np/$f" || fail "$f differs between 1 and $np processes"
  done
  [ "$(grep TG np1/modell_0.log)" = "$(grep TG "np$np/modell_0.log")" ] ||
    fail "the flow time distribution differs between 1 and $np processes"
  [ "$(summary np1)" = "$(summary "np$np")" ] || fail "the model-start lines differ between 1 and $np processes"
  [ "$(grep -l "for control point" np$np/modell_*.log | wc -l)" = 1 ] ||
    fail "$np processes: the control point's line is not in exactly one log"
done

# Heat transfer on (method 11): the lower boundary grid, one file per
# process; the temperature stack, the thaw depth grid and table and the
# temperature point file are the same on 1, 2 and 3 processes and on 1 and
# 4 threads.
{ cat control.txt; echo; heat_transfer_section; } > heat.txt
heat_outputs="temper.txt thaw.stat thaw.asc theta qg.stat"
heat_runs="np1 $(for np in $(mpi_counts); do echo "np$np"; done) t4"
for run in $heat_runs; do
  run_dir "heat_$run" heat.txt
  np=${run#np}; threads=1
  [ "$run" = t4 ] && np=1 && threads=4
  (cd "heat_$run" && OMP_NUM_THREADS=$threads OMP_SCHEDULE=dynamic,1 $MPIRUN -np "$np" "$ZO" heat.txt > heat.out 2>&1)
  expect_rc $? 0 "heat transfer, $run"
done
cd heat_np1
for f in $heat_outputs; do [ -s "$f" ] || fail "heat transfer wrote no $f"; done
ls temper* > /dev/null 2>&1 || fail "heat transfer wrote no temperature stack"
[ "$(awk 'NR > 3' thaw.stat | wc -l)" = 3 ] || fail "thaw.stat: $(wc -l < thaw.stat) lines"
[ "$(awk 'NR > 1' temper.txt | wc -l)" = 3 ] || fail "temper.txt: $(wc -l < temper.txt) lines"
cd ..
for run in ${heat_runs#np1 }; do
  for f in $heat_outputs $(cd heat_np1 && ls temper*); do
    cmp -s "heat_np1/$f" "heat_$run/$f" || fail "heat transfer: $f differs between np1 and $run"
  done
done
# The smallest split this pass runs: its first two processes' files.
cd "heat_np$(mpi_counts | cut -d' ' -f1)" || exit 1
for f in T_Lower_Boundary_Condition_000 T_Lower_Boundary_Condition_001; do
  [ -s "$f" ] || fail "heat transfer wrote no $f"
done
# 12 - 0.007 h in every cell of process 0 (the cells of process 1 missing).
awk 'FNR == NR { if (FNR > 6) for (c = 1; c <= NF; c++) dem[FNR, c] = $c; next }
     FNR > 6 { for (c = 1; c <= NF; c++) if ($c != -9999) { n++
       d = $c - (12 - 0.007 * dem[FNR, c]); if (d > 1e-6 || d < -1e-6) bad++ } }
     END { exit (bad > 0 || n == 0) }' dem.asc T_Lower_Boundary_Condition_000 ||
  fail "T_Lower_Boundary_Condition_000 does not hold 12 - 0.007 h"
cd ..

# Errors of the section stop every process with their code. The runs mostly
# wait for their processes to end together: all four at the same time.
cd errors
codes=() texts=() pids=()
check_error() {  # sed expression, code, text
  local n=$((${#codes[@]} + 1))
  codes[n]=$2 texts[n]=$3
  sed "$1" ../control.txt > "bad$n.txt"
  ($MPIRUN -np 2 "$ZO" "bad$n.txt" > "bad$n.out" 2>&1; echo $? > "rc$n") &
  pids+=($!)
}
check_error 's/^2        method: finite differences with a fixed time step/5/' 91 "invalid method (5)"
check_error 's/^1        surface water interaction: .*/2/' 9 \
  "parameter for surface_interaction (actual value: 2) can only be 0 or 1 for MPI version"
check_error 's/^12 10                control point: row, column/31 10/' 8 \
  "row index (31) for output-cell must be between 1 and 30"
check_error 's/^11 14                sub-basin codes: the first and the last/11 15/' 10 \
  "error! there is no code 15"
wait "${pids[@]}"
for n in 1 2 3 4; do
  expect_rc "$(cat "rc$n")" "${codes[n]}" "${texts[n]}"
  expect_in "bad$n.out" "${texts[n]}"
done
cd ..

# The runs with a negative travel time, started first.
wait
for np in 2 3; do
  expect_rc "$(cat "errors/flow$np/rc")" 6 "a negative flow travel time, $np processes"
  expect_in "errors/flow$np/flow.out" "negative flow travel time in"
  expect_in "errors/flow$np/flow.out" "row 2, column 12, subbasin 14"
done

[ $failures = 0 ] && echo "all unsaturated zone run checks passed"
