#!/usr/bin/env bash
# The implicit overland flow (method 6) on the example, whose river grids
# hold 0 off the river: the ten hours of heavy rain from noon on 17 January
# on soils that take a tenth of their conductivity, so that water stands
# and flows on the surface. Water reaches the river cells, and every output
# of a run on 2 and 3 processes (strips that end inside rows) is the one
# of a run on one process, bit for bit: the faces' conductances of the
# first routing sub-step of every model sub-step read the neighbours' new
# heads on every process.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_rc, mpi_counts, MPIRUN
enter_example "$EXAMPLE"

sed -i 's/^2        method for flowpath-calculation.*/6        method for flowpath-calculation: implicit/
        s/ksat = 2.889e-6;/ksat = 2.889e-7;/; s/ksat = 1.228e-5;/ksat = 1.228e-6;/' control.txt
grep -q "^6        method for flowpath-calculation" control.txt || fail "the example's surface routing method was not found"
[ "$(grep -c 'ksat = 2.889e-7;\|ksat = 1.228e-6;' control.txt)" = 2 ] || fail "the example's conductivities were not lowered"
awk '/^\[model_time\]/ { print; getline; print "12       start hour"; getline; print "17       start day"
       getline; print; getline; print; getline; print "21       end hour"; getline; print "17       end day"; next }
     { print }' control.txt > control.new && mv control.new control.txt
grep -q "^17       end day" control.txt || fail "the example's model time was not found"

run() {  # processes
  run_dir "run$1"
  (cd "run$1" && $MPIRUN -np "$1" "$ZO" control.txt > run.out 2>&1)
}
run 1 &
one=$!
for np in $(mpi_counts); do
  run "$np"
  expect_rc $? 0 "$np processes"
done
wait $one
expect_rc $? 0 "1 process"
# Direct runoff reached the rivers through the surface routing.
awk 'NR > 3 { for (i = 5; i < NF; i++) s += $i } END { exit !(s > 0.1) }' run1/sr_qd.stat ||
  fail "no direct runoff reached the rivers"
for np in $(mpi_counts); do
  compared=0
  for f in $(cd run1 && ls); do
    case "$f" in *.xml | *.log | run.out | MPIRegions* | MpiSpeedFactor.dat) continue ;; esac
    [ -f "run1/$f" ] || continue
    compared=$((compared + 1))
    cmp -s "run1/$f" "run$np/$f" || fail "$f differs between 1 and $np processes"
  done
  [ "$compared" -gt 50 ] || fail "$np processes: only $compared outputs compared"
done

[ $failures = 0 ] && echo "all checks of the implicit overland flow on several processes passed"
exit $failures
