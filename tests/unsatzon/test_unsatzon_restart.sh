#!/usr/bin/env bash
# A restart continues a run exactly: the example over two days against the
# same two days run as one day, then one day started from what the first
# wrote at its end (the start grids and stacks of read mode 1 as binary
# double files, and the state file with the routing's and the unsaturated
# zone's sections). The second day's grids, statistics lines, point rows,
# total runoff and routed discharge must be the same bit for bit, with 1, 2
# and 3 processes (each process its own state file); with ASCII grids
# the end agrees to the grids' printed digits. Evapotranspiration (Hamon)
# carries no state from step to step; snow and interception are off. The
# example's glacier grid stays: without the snow model its cells weigh in
# the sub-basin means and no glacier runoff is added.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"

# Binary double grids; the start grids and stacks of read mode 1 written at
# the end of the run (code 3); total runoff and direct runoff every step.
write_start_grids_at_end control.txt
awk '
  /^\[unsatzon_model\]/ { in_section = 1 }
  /^\[/ && !/^\[unsatzon_model\]/ { in_section = 0 }
  in_section && /^(qg|qd|qi)\.stat / { print $1 " 2001"; next }
  { print }' control.txt > control.new && mv control.new control.txt
grep -q "^qg.stat 2001" control.txt || fail "the example's statistic lines were not found"
# Vegetation parameters that stay the same all year, with fix points on
# both days so that their interpolation is exact (the vegetation day that
# a restart takes over is the matter of app/test_app_restart.sh).
sed -i 's/^\(  \(Albedo\|rsc\|LAI\|Z0\|VCF\|RootDepth\) = \)\([^ ]*\) [^ ]* [^ ;]*;/\1\3 \3 \3;/;
        s/^  JulDays = 1 180 366;/  JulDays = 1 2 366;/; s/^  AltDep = 0 0.05 0;/  AltDep = 0 0 0;/' control.txt
[ "$(grep -c "^  LAI = \([0-9]*\) \1 \1;\|^  JulDays = 1 2 366;\|^  AltDep = 0 0 0;" control.txt)" = 6 ] || fail "the example's land-use lines were not found"
# Hamon's evapotranspiration, from the temperature and the day length
# alone (Penman-Monteith's sunshine of the last daylight hours, which a
# restart takes over, is the matter of app/test_app_restart.sh).
sed -i 's/^1        method: Penman-Monteith/2        method: Hamon/' control.txt
grep -q "^2        method: Hamon" control.txt || fail "the example's evapotranspiration method was not found"
# Snow, interception and the groundwater model off: their storages are not
# this test's matter.
awk '/^\[(snow_model|interception_model|groundwater_flow)\]/ { off = 1 }
     off && /^1        switched on/ { print "0        switched off"; off = 0; next }
     { print }' control.txt > control.new && mv control.new control.txt
[ "$(grep -A1 "^\[\(snow_model\|interception_model\|groundwater_flow\)\]" control.txt | grep -c "^0        switched off")" = 3 ] || fail "the example's snow, interception and groundwater switches were not found"
# Irrigation off too: a soil-moisture event in progress starts again after
# a restart.
sed -i '/^\[irrigation\]/{n;s/^1 .*/0        irrigation switched off/}' control.txt
grep -A1 '^\[irrigation\]' control.txt | grep -q '^0 ' || fail "the example's irrigation is still on"
grep -q "^ice_firn.asc  ice_firn" control.txt || fail "the example's glacier grid was not found"
[ "$(grep -c "^3                    written at the end" control.txt)" = 7 ] ||
  fail "the example's grid lines were not found"

period() {  # file, first day, last day, read mode [, control file: control.txt]
  sed "s/^1        start day/$2        start day/; s/^3        end day/$3        end day/;
       s/^0                    read mode: the start state is computed/$4                    read mode/" \
    "${5:-control.txt}" > "$1"
}
run() {  # directory, processes
  (cd "$1" && $MPIRUN -np "$2" "$ZO" control.txt > run.out 2>&1)
}
ends="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc"
# With ASCII grids the second day starts from values of 6 significant
# digits: its end agrees with the whole run's to those digits (checked
# last). Runs that wait for no other run start at once: much of a short
# run's time goes into starting its processes.
sed 's/^WriteAsciiGrids = 0/WriteAsciiGrids = 1/; s/^WriteDoubleGrids = 1/WriteDoubleGrids = 0/' \
  control.txt > ascii.txt
for d in wholeA firstA secondA; do run_dir "$d"; done
period wholeA/control.txt 1 2 0 ascii.txt
period firstA/control.txt 1 1 0 ascii.txt
period secondA/control.txt 2 2 1 ascii.txt
run wholeA 1 &
wholeA=$!
run firstA 1 &
firstA=$!
for np in 1 $(mpi_counts); do
  for d in whole$np first$np second$np; do run_dir "$d"; done
  period "whole$np/control.txt" 1 2 0
  period "first$np/control.txt" 1 1 0
  period "second$np/control.txt" 2 2 1
  run "whole$np" $np &
  whole=$!
  run "first$np" $np
  expect_rc $? 0 "the first day, $np processes"
  for f in $ends unsatzon_state_0; do cp "first$np/$f" "second$np/" || fail "the first day wrote no $f"; done
  for r in $(seq 1 $((np - 1))); do
    cp "first$np/unsatzon_state_$r" "second$np/" || fail "process $r wrote no state file"
  done
  expect_in "first$np/unsatzon_state_0" "[unsatzon_model]"
  run "second$np" $np
  expect_rc $? 0 "the second day from the first's state, $np processes"
  wait $whole
  expect_rc $? 0 "two days, $np processes"

  for f in $ends; do
    cmp -s "whole$np/$f" "second$np/$f" || fail "$np processes: $f differs after the restart"
  done
  # The second day's lines: 24 hourly lines, or the one daily line.
  for f in qg.stat qd.stat qi.stat routed.stat theta.txt qbottom.txt hhyd.txt otherdata.txt \
    etr.txt interflow.txt gwstand.stat sb2.stat; do
    case $f in gwstand.stat | sb2.stat) lines=1 ;; *) lines=24 ;; esac
    [ "$(wc -l < "second$np/$f")" -gt $lines ] || { fail "$np processes: $f holds no second day"; continue; }
    cmp -s <(tail -n $lines "whole$np/$f") <(tail -n $lines "second$np/$f") ||
      fail "$np processes: the second day of $f differs after the restart"
  done
  # Each process's state file at the end is the same as well.
  for r in $(seq 0 $((np - 1))); do
    cmp -s "whole$np/unsatzon_state_$r" "second$np/unsatzon_state_$r" ||
      fail "$np processes: unsatzon_state_$r differs after the restart"
  done
done
close_numbers() {  # two text files: the same words, numbers within 1e-5 relative
  paste -d '\n' "$1" "$2" | awk '
    NR % 2 { n = split($0, a); next }
    { m = split($0, b); if (m != n) exit 1
      for (i = 1; i <= n; ++i) {
        if (a[i] == b[i]) continue
        if (a[i] !~ /^-?[0-9.e+-]+$/ || b[i] !~ /^-?[0-9.e+-]+$/) exit 1
        d = a[i] - b[i]; if (d < 0) d = -d
        s = a[i] < 0 ? -a[i] : a[i]
        if (d > 1e-5 * s + 1e-12) exit 1
      } }' && [ "$(wc -l < "$1")" = "$(wc -l < "$2")" ]
}
wait $firstA
expect_rc $? 0 "the first day, ASCII grids"
for f in $ends unsatzon_state_0; do cp "firstA/$f" secondA/ || fail "the first day wrote no $f"; done
run secondA 1
expect_rc $? 0 "the second day, ASCII grids"
wait $wholeA
expect_rc $? 0 "two days, ASCII grids"
for f in $ends; do
  close_numbers "wholeA/$f" "secondA/$f" || fail "ASCII grids: $f differs beyond its digits after the restart"
done

[ $failures = 0 ] && echo "all restart checks passed"
exit $failures
