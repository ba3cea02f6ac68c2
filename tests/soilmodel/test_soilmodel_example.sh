#!/usr/bin/env bash
# The example catchment end to end with pluvanvcz: meteorology,
# evapotranspiration, snow with the static glacier, interception,
# infiltration, the conceptual soil model and the routing. Its exit, the
# log's closing lines, the outputs and the state file's sections; the same
# bits with 1 and 4 threads; the goodness of fit against its own routed
# discharge.
set -u
CZ=$1
source "$(dirname "$0")/../app/minimal_run.sh"
enter_example "$2"

run_cz() {  # <directory> <threads>
  run_dir "$1" && (cd "$1" && OMP_NUM_THREADS=$2 "$CZ" control.txt -diagfile:run.xml > console.txt 2>&1)
}

run_cz one 1; expect_rc $? 0 "pluvanvcz with one thread"
run_cz four 4; expect_rc $? 0 "pluvanvcz with four threads"
expect_in one/console.txt "exitcode 0"
[ "$(tail -n 3 one/console.txt | tr '\n' '|')" = "o.k.||the end.|" ] ||
  fail "the log does not close with o.k. and the end.: $(tail -n 3 one/console.txt)"
well_formed one/run.xml
expect_in one/run.xml 'description= "now removing modules...o.k.;;the end."'
[ "$(grep '^\[' one/soil_state | tr '\n' ' ')" = "[routing_model] [soil_model] [snow_model] " ] ||
  fail "state file sections: $(grep '^\[' one/soil_state | tr '\n' ' ')"
# The soil, infiltration, snow and routing statistics, with a row per step
# (72 hourly steps) or per day (3).
for stat in qg.stat:72 sb.stat:3 infex.stat:3 snow_storage.stat:3 routed.stat:72; do
  rows=$(awk 'NR > 3 && $1 ~ /^2004$/' "one/${stat%%:*}" | wc -l)
  [ "$rows" = "${stat##*:}" ] || fail "${stat%%:*}: $rows rows, expected ${stat##*:}"
done
# Every output the same with 1 and 4 threads.
for file in one/*; do
  name=$(basename "$file")
  case $name in console.txt | run.xml) continue ;; esac
  cmp -s "$file" "four/$name" || fail "$name differs between 1 and 4 threads"
done

# The routed discharge of the run as the observed discharge of another:
# a perfect fit at shift 0 in every listed sub-basin.
run_dir fit
awk 'BEGIN { print "year month day hour values" }
     NR > 3 && $1 ~ /^2004$/ { print $1, $2, $3, $4, $5, $6, $7, $8 }' one/routed.stat > fit/observed.txt
sed -i 's/^none  *name of spec.discharge files.*/observed.txt      observed discharge/
        s/^0 *number column descriptors.*/4        sub-basin and column of each observed series\n11 1\n12 2\n13 3\n14 4/' fit/control.txt
(cd fit && OMP_NUM_THREADS=2 "$CZ" control.txt > console.txt 2>&1); expect_rc $? 0 "the run with observed discharge"
[ "$(grep -P '^LIN\. R-SQUARE\t0\t' fit/routed.stat)" = "$(printf 'LIN. R-SQUARE\t0\t1.0000\t1.0000\t1.0000\t1.0000')" ] ||
  fail "fit at shift 0: $(grep 'R-SQUARE' fit/routed.stat | head -2)"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all example checks passed"
