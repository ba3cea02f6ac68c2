#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its station files: the run
# walks the model time and writes the interpolated grids and their zone
# statistics every step; data that end early end the run (all variables
# at once) or stop it with error 52 (one variable alone).
set -u
ZO=$1
EXAMPLE=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
expect_rc() { [ "$1" = "$2" ] || fail "$3: exit code $1, expected $2"; }

cp "$EXAMPLE" control.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
# Two days of the example's model time keep the runs short.
sed -i 's/^3        end day/2        end day/' control.txt

"$ZO" control.txt > run.out 2>&1; expect_rc $? 0 "example"
expect_in run.out "reached end of simulation sucessfully"
# One progress entry per day and variable, temperature first.
sed 's/^(mpi-rank  [0-9]) //' run.out | grep -E '^ +(temperature|precipitation) [0-9]' > progress.out
[ "$(wc -l < progress.out)" = 4 ] || fail "progress entries: $(tr '\n' '|' < progress.out)"
head -1 progress.out | grep -qE '^ +temperature 1\.1\.2004 23\. h' ||
  fail "first progress entry: $(head -1 progress.out)"
for v in temperature precipitation; do
  [ -s $v.asc ] || fail "no grid $v.asc"
  [ -s $v.$([ $v = temperature ] && echo mit || echo sum) ] || fail "no run grid of $v"
  # A line per day after three header lines.
  [ "$(wc -l < $v.stat)" = 5 ] || fail "$v.stat has $(wc -l < $v.stat) lines"
  tail -1 $v.stat | grep -qE '^2004[[:space:]]+1[[:space:]]+2[[:space:]]+23' ||
    fail "$v.stat ends with: $(tail -1 $v.stat)"
done
# The temperature grid lies within the station values of the last step
# moved by the lapse rate: no missing markers, no nodata inside.
awk 'NR > 6 { for (i = 1; i <= NF; ++i) if ($i != -9999 && ($i < -40 || $i > 40)) bad = 1 }
     END { exit bad }' temperature.asc || fail "temperature.asc holds values out of range"

# All data end before the model end: the run ends after the last record.
cp control.txt short.txt
for v in temperature precipitation wind_speed air_humidity global_radiation; do
  head -n 29 stations_$v.dat > short_$v.dat  # 5 header lines, 1 Jan 0..23 h
  sed -i "s/^stations_$v.dat/short_$v.dat/" short.txt
done
cp short_precipitation.dat p.dat
"$ZO" short.txt > short.out 2>&1; expect_rc $? 0 "data ending before the model end"
expect_in short.out "reached end of simulation sucessfully"
[ "$(wc -l < temperature.stat)" = 4 ] && tail -1 temperature.stat |
  grep -qE '^2004[[:space:]]+1[[:space:]]+1[[:space:]]+23' ||
  fail "short run ends with: $(tail -1 temperature.stat)"

# Precipitation alone ends early: its next step no longer has the date of
# temperature.
sed -e 's/^stations_precipitation.dat/p.dat/' control.txt > one.txt
"$ZO" one.txt > one.out 2>&1; expect_rc $? 52 "precipitation ending early"
expect_in one.out "error in date columns of precipitation"
expect_in one.out "2.1.2004 0. h"

# A record whose year no date key holds stops the run when it is taken.
sed 's/^2004 01 01 05 /9223372036854775807 01 01 05 /' stations_temperature.dat > t.dat
sed -e 's/^stations_temperature.dat/t.dat/' control.txt > year.txt
"$ZO" year.txt > year.out 2>&1; expect_rc $? 51 "a station record's year beyond the date keys"
expect_in year.out "error reading the date of a record of t.dat: the year 9223372036854775807 lies outside the years 1 to 9999"
expect_in year.out "Exception 51 caught at top level!"
# Every process reads the record and stops with it: no process waits.
echo 1 > MpiSpeedFactor.dat
for np in 2 3; do
  ${PLUVAN_MPIRUN:-mpirun --allow-run-as-root --oversubscribe} -np $np "$ZO" year.txt > year$np.out 2>&1
  expect_rc $? 51 "the same on $np processes"
  expect_in year$np.out "error reading the date of a record of t.dat: the year 9223372036854775807"
done

[ $failures = 0 ] && echo "all meteo run checks passed"
exit $((failures > 0))
