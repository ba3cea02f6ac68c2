#!/usr/bin/env bash
# The whole-run benchmark on a tiny catchment, on one and two processes: it
# runs, reports a rate, the set-up, the memory and every module's share
# (adding up to the whole, the unsaturated zone with its solver iterations),
# and the two runs give the same results.
# Usage: test_app_bench_wholerun.sh <pluvanvzo> <source tree>
set -uo pipefail
ZO=$1 SRC=$2
source "$(dirname "$0")/minimal_run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out="$work/bench.out"
bash "$SRC/tools/bench_wholerun.sh" -n 24 -p 1,2 -t 1 -b "$ZO" -d "$work/bench" > "$out" 2>&1
expect_rc $? 0 "the benchmark"
cat "$out"
[ "$(grep -c " cell-steps per second per core " "$out")" = 2 ] || fail "not one rate per run"
awk '/cell-steps per second per core/ {
       if (runs++) check()
       rate = $5; split($0, a, "set-up "); setup = a[2] + 0
       split($0, b, "peak memory "); memory = b[2] + 0
       sum = 0; modules = 0; next }
     / %  / { sum += $1; ++modules; if ($0 ~ /unsaturated zone, [0-9.]+ solver iterations/) unsat = 1 }
     function check() {
       if (!(rate > 0 && setup > 0 && memory > 0)) { print "FAIL: rate, set-up or memory missing"; bad = 1 }
       if (modules != 14) { print "FAIL: " modules " module shares"; bad = 1 }
       if (sum < 99.2 || sum > 100.8) { print "FAIL: the shares add up to " sum; bad = 1 }
       if (!unsat) { print "FAIL: no solver iterations of the unsaturated zone"; bad = 1 }
       unsat = 0 }
     END { check(); exit bad }' "$out" || fail "the benchmark's report"

# The catchment's results do not depend on the split.
one="$work/bench/run-p1-t1" two="$work/bench/run-p2-t1"
compared=0
for file in "$one"/*.stat "$one"/theta* "$one"/gwstand*; do
  [ -e "$file" ] || continue
  cmp -s "$file" "$two/$(basename "$file")" || fail "$(basename "$file") differs on two processes"
  compared=$((compared + 1))
done
[ $compared -gt 10 ] || fail "only $compared outputs compared"
[ $failures -eq 0 ] || exit 1
echo "benchmark test passed"
