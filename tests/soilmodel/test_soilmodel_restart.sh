#!/usr/bin/env bash
# A restart of pluvanvcz continues a run exactly: the example's first two
# days run through against the same days split at midnight. The first half
# writes at its end the soil model's grids, the root-zone moisture
# "soil_storage" (binary doubles) and the state file (the routing's and the
# soil model's sections, with "soil_storage_old" and the saturation marker
# beside it); the second half starts from them with read mode 1. Its routed
# discharge, soil statistics, grids and state file are the same bit for bit
# as the run through's second day. Evapotranspiration after Penman-Monteith
# carries the relative sunshine of the last daylight through the night (the
# grid "SSDTemp" and the daylight steps summed in it, behind the number of
# sub-basins of the state section) and the vegetation follows the land-use
# table from day to day: the grids hold the last daily update's values
# until the first end of a day, a date the state section carries too. Snow
# and interception are off; the glacier grid stays.
set -u
CZ=$1
source "$(dirname "$0")/../app/minimal_run.sh"
enter_example "$2"

sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/' control.txt
grep -q "^1        method: Penman-Monteith" control.txt ||
  fail "the example's evapotranspiration is not Penman-Monteith"
grep -q "^  JulDays = 1 180 366;" control.txt || fail "the example's vegetation does not change from day to day"
sed -i '/^\[\(snow_model\|interception_model\)\]/{n;s/^1        switched on/0        switched off/}' control.txt
# The example writes the root-zone moisture at the end; the second half
# reads it.
grep -q "^3        write code: at the end" control.txt ||
  fail "the example's soil_storage is not written at the end"
[ "$(grep -A1 '^\[\(snow_model\|interception_model\)\]' control.txt | grep -c '^0        switched off')" = 2 ] ||
  fail "the example's snow and interception switches were not found"
grep -q "^ice_firn.asc  ice_firn" control.txt || fail "the example's glacier grid was not found"

period() {  # <directory> <start day> <end day> <read mode> <end hour>
  run_dir "$1"
  sed -i "s/^1        start day/$(printf '%-9s' "$2")start day/
          s/^0        read mode: the start state is computed/$4        read mode/" "$1/control.txt"
  [ "$4" = 0 ] || sed -i 's/^2        read code: made from the default value 0.6, no file read/1        read code: the file/' "$1/control.txt"
  end_example_at "$1/control.txt" "$3" "$5"
  grep -q "^$4 *read mode" "$1/control.txt" || fail "$1: the example's read mode was not found"
}
run() {  # <directory>
  (cd "$1" && OMP_NUM_THREADS=2 "$CZ" control.txt > run.out 2>&1)
}
period whole 1 2 0 23
period first 1 1 0 23
period second 2 2 1 23
grep -q "^1        read code: the file" second/control.txt || fail "the read code of soil_storage was not found"
run whole &
whole=$!
run first
expect_rc $? 0 "the first day"
grids="sat_deficit.asc suz.asc sif.asc sbia.asc nfkia.asc ssp.asc soil_storage.asc"
for f in $grids soil_state SSDTemp; do cp "first/$f" second/ || fail "the first day wrote no $f"; done
cp first/soil_state?* second/ 2> /dev/null
expect_in first/soil_state "(soil_storage_old grid)"
expect_in first/soil_state " (vegetation day: hour day month year, and 1 when an end-of-day update set it) 0 (daylight steps summed in the grid SSDTemp)"
run second
expect_rc $? 0 "the second day from the first's state"
expect_not_in second/run.out "WARNING: the state file"
wait $whole
expect_rc $? 0 "two days"

for f in $grids soil_state; do
  cmp -s "whole/$f" "second/$f" || fail "$f differs after the restart"
done
# The second day's lines: 24 hourly lines, or the one daily line.
for f in routed.stat qg.stat qd.stat qi.stat qb.stat qbb.stat sb.stat suz.stat sif.stat sd.stat infex.stat; do
  case $f in sb.stat | suz.stat | sif.stat | sd.stat | infex.stat) lines=1 ;; *) lines=24 ;; esac
  [ "$(awk '$1 == 2004' "second/$f" | wc -l)" = $lines ] || { fail "$f holds no second day"; continue; }
  cmp -s <(awk '$1 == 2004' "whole/$f" | tail -n $lines) <(awk '$1 == 2004' "second/$f") ||
    fail "the second day of $f differs after the restart"
done

[ $failures = 0 ] && echo "all restart checks passed"
exit $failures
