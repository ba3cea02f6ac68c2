#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its two aquifer layers: the
# heads, balances and control-point rows are written; every output is the
# same on 1, 2 and 3 processes and on 1 and 4 threads; the soil's baseflow
# counts once per step in its sum grid; a run continued from the heads and
# the soil state written at the end of an earlier one equals the run
# through; errors of the section, and method 2 running away with sub-steps
# too long for it, stop every process with their texts.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
# Irrigation off: a soil-moisture event in progress starts again after the
# restart below.
sed -i '/^\[irrigation\]/{n;s/^1 .*/0        irrigation switched off/}' control.txt
# Three hours of the example's model time keep the runs short; the soil's
# baseflow written every step with its sum over the run.
end_example_at control.txt 1 2
awk '/^qb.asc / { print; getline; print "11                   every step and the sum"; next }
     { print }' control.txt > control.new && mv control.new control.txt
grep -q "^11                   every step and the sum" control.txt || fail "the example's baseflow grid line was not found"
grep -A1 "^\[groundwater_flow\]" control.txt | grep -q "^1 " || fail "the example's groundwater model is off"

# Errors of the section, on two processes: each stops every process with
# its code, and the text shows.
run_dir errors
codes=() texts=() pids=()
check_error() {  # control-file edit (awk program), code, text
  local n=$((${#codes[@]} + 1))
  codes[n]=$2 texts[n]=$3
  awk "$1" control.txt > "errors/bad$n.txt"
  (cd errors && $MPIRUN -np 2 "$ZO" "bad$n.txt" > "bad$n.out" 2>&1; echo $? > "rc$n") &
  pids+=($!)
}
check_error '/^12 10    control point/ { print "31 10    control point"; next } { print }' 8 \
  "row index (31) for output-cell must be between 1 and 30 (Input as row col) or 0 0"
check_error '/number of standard grids/ && !d { $1 = $1 - 1; d = 1 } /^gw_k_y_2 / { next } { print }' \
  33 "gw_k_y_2 not found in memory,"
check_error '/^gw_control_point.txt/ { print "no_such_directory/gw_control_point.txt"; next } { print }' \
  62 "error opening file for gw-fluxes (single point)"
# Method 2 with layer 2 ten times as conductive across rows: T dt / (S dy2)
# reaches 7.2 where 0.5 is stable; warned of at the set-up, the heads run
# away in the first step and the run stops rather than ending with them.
check_error '/^1        method: successive over-relaxation/ { print "2        method: row sweeps"; next }
  /^gw_k_y_2 / { sub(/defaultValue = 1e-4/, "defaultValue = 1e-3") } { print }' \
  67 "the solution of the groundwater flow diverged at layer 2, row"

for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && OMP_NUM_THREADS=1 $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "example with the groundwater model, $np processes"
done
run_dir t4
(cd t4 && OMP_NUM_THREADS=4 OMP_SCHEDULE=dynamic,1 "$ZO" control.txt > run.out 2>&1)
expect_rc $? 0 "example with the groundwater model, 4 threads"

cd np1
for f in gw_head_1.asc gw_head_2.asc gw_head_1_old.asc gw_head_2_old.asc gw_control_point.txt; do
  [ -s "$f" ] || fail "the example wrote no $f"
done
expect_in gw_control_point.txt "YY	MM	DD	HH	control_point_fluxes[12][10][lr: 1, 1]	[lr: 1, 2]	[lr: 1, 3]"
# One row per sub-step: hours 0, 1 and 2 of 1 January 2004.
[ "$(awk 'NR > 1 { print $1, $2, $3, $4, NF }' gw_control_point.txt | tr '\n' ' ')" = \
  "2004 1 1 0 16 2004 1 1 1 16 2004 1 1 2 16 " ] ||
  fail "gw_control_point.txt: $(cat gw_control_point.txt)"
# The baseflow's sum grid is the sum of its three step grids.
awk 'FNR <= 6 { next } { for (i = 1; i <= NF; i++) s[FNR, i] += $i }
     END { for (k in s) print k, s[k] }' qb_20040101.000 qb_20040101.001 qb_20040101.002 |
  sort > steps.txt
awk 'FNR <= 6 { next } { for (i = 1; i <= NF; i++) print FNR SUBSEP i, $i }' qb.sum | sort > sum.txt
join steps.txt sum.txt | awk '{ d = $2 - $3; if (d < 0) d = -d; m = $3 < 0 ? -$3 : $3
    if (d > 1e-5 * m + 1e-12 && $3 != -9999) bad++ } END { exit bad > 0 }' ||
  fail "qb.sum is not the sum of the baseflow of the three steps"
cd ..

outputs="$(cd np1 && ls gw_* theta gwstand.asc qg.stat routed.stat theta.txt otherdata.txt qb_* qb.sum)"
for run in $(for np in $(mpi_counts); do echo "np$np"; done) t4; do
  for f in $outputs; do
    cmp -s "np1/$f" "$run/$f" || fail "$f differs between np1 and $run"
  done
done

# A restart: hours 0 to 5 against 0 to 2 and then 3 to 5 from what the first
# part wrote at its end (binary doubles: the heads and old heads of both
# layers, the soil's grids, stacks and state file). Evapotranspiration by
# Hamon and no snow or interception (their own restarts are tested apart).
sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/;
        s/^1        method: Penman-Monteith/2        method: Hamon/' control.txt
awk '
  /^\[(snow_model|interception_model)\]/ { off = 1 }
  off && /^1        switched on/ { print "0        switched off"; off = 0; next }
  /^\[unsatzon_model\]/ { soil = 1 }
  /^\[/ && !/^\[unsatzon_model\]/ { soil = 0 }
  soil && code_next { print "3                    written at the end"; code_next = 0; next }
  soil && /^(theta|hh|hgeo|gwstand\.asc|gwtheta\.asc|gwlevel\.asc|qb\.asc) / { code_next = 1 }
  soil && /^qg\.stat / { print $1 " 2001"; next }
  { print }' control.txt > control.new && mv control.new control.txt
[ "$(grep -c "^3                    written at the end" control.txt)" = 7 ] ||
  fail "the example's soil grid lines were not found"
part() {  # directory, start hour, end hour, read modes
  run_dir "$1"
  sed -i "s/^0        start hour/$(printf '%-9s' "$2")start hour/;
          s/^2        end hour/$(printf '%-9s' "$3")end hour/;
          s/^0                    read mode: the start state is computed/$4                    read mode/;
          s/^0        grid read parameter: start from the soil's water table/$4        grid read parameter/" \
    "$1/control.txt"
  grep -q "^$4        grid read parameter" "$1/control.txt" || fail "$1: the groundwater read line was not found"
}
ends="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc gw_head_1.asc gw_head_2.asc
  gw_head_1_old.asc gw_head_2_old.asc"
for np in 1 $(mpi_counts | cut -d' ' -f1); do
  part "whole$np" 0 5 0
  part "first$np" 0 2 0
  part "second$np" 3 5 1
  (cd "whole$np" && $MPIRUN -np "$np" "$ZO" control.txt > run.out 2>&1; echo $? > rc) &
  whole=$!
  (cd "first$np" && $MPIRUN -np "$np" "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "hours 0 to 2, $np processes"
  for f in $ends $(cd "first$np" && ls unsatzon_state_*); do
    cp "first$np/$f" "second$np/" || fail "hours 0 to 2 wrote no $f"
  done
  (cd "second$np" && $MPIRUN -np "$np" "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "hours 3 to 5 from the state of hour 2, $np processes"
  wait $whole
  expect_rc "$(cat "whole$np/rc")" 0 "hours 0 to 5, $np processes"
  for f in $ends; do
    cmp -s "whole$np/$f" "second$np/$f" || fail "$np processes: $f differs after the restart"
  done
  for f in qg.stat routed.stat; do
    cmp -s <(tail -n 3 "whole$np/$f") <(tail -n 3 "second$np/$f") ||
      fail "$np processes: the last three hours of $f differ after the restart"
  done
done

# The errors, started first.
wait "${pids[@]}"
for n in 1 2 3 4; do
  expect_rc "$(cat "errors/rc$n")" "${codes[n]}" "${texts[n]}"
  expect_in "errors/bad$n.out" "${texts[n]}"
done
expect_in errors/bad4.out "method 2 takes the exchange between the rows of layer 2 from the start of each sub-step"
expect_in errors/bad4.out "with sub-steps of 3600 s it reaches 7.2. 15 sub-steps per model step"

[ $failures = 0 ] && echo "all groundwater run checks passed"
exit $failures
