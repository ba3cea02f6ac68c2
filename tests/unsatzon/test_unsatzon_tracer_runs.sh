#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with three tracers (carried as an
# amount, evaporating, radioactive), their input concentration given as
# standard grids: the soil's tracer stacks, concentration statistics and
# point files are written, the tracer runoff of every sub-basin stays
# within the input and start concentrations, and every tracer output is
# the same on 1, 2 and 3 processes and on 1 and 4 threads.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$EXAMPLE" control.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
# Three hours of the example's model time keep the runs short.
sed -i 's/^3        end day/1        end day/; s/^23       end hour/2        end hour/' control.txt
common="min_conc = 0 statcode = 2001 gridcode = 3 path = ./ statext = sta gridext = asc"
awk -v common="$common" '
  /^\[standard_grids\]/ { print; getline; $1 = $1 + 3; print; next }
  /^albedo / { print
    for (t = 1; t <= 3; t++)
      printf "conc%d  concflux_tracer_%d_input  fillcode = 0; readcode = 0; defaultValue = %d;\n", t, t, t + 1
    next }
  /^\[substance_transport\]/ { print; getline
    print "3        number of substances"
    print "Chloride non_radioactive non_evaporating max_conc = 100 mg/l soilini = 1.5 gwini = 2.5 " common
    print "Isotope non_radioactive evaporating max_conc = 100 mg/l soilini = 2 gwini = 3 " common
    print "Tritium radioactive half_time = 4500 d non_evaporating max_conc = 100 mg/l soilini = 1 gwini = 1 " common
    next }
  { print }' control.txt > tracers.txt
grep -q "^Chloride" tracers.txt || fail "the control file got no tracers"
# The upstream inflow brings the three tracers at their input values.
awk 'NR <= 2 { print; next } { print $0, 2, 3, 4 }' inflow_upstream.dat > inflow.tmp &&
  mv inflow.tmp inflow_upstream.dat

# The sanitizer pass compares 1 process with 3 only (see mpi_counts).
splits=$(for n in $(mpi_counts); do printf 'np%s ' "$n"; done)
for run in np1 ${splits}t4; do
  # Uneven speeds put the boundaries between processes inside rows.
  mkdir "$run" && cp tracers.txt ./*.asc ./*.dat "$run/" && printf "1\n1.37\n0.71\n" > "$run/MpiSpeedFactor.dat"
  np=${run#np}; threads=1
  [ "$run" = t4 ] && np=1 && threads=4
  (cd "$run" && OMP_NUM_THREADS=$threads OMP_SCHEDULE=dynamic,1 $MPIRUN -np "$np" "$ZO" tracers.txt > run.out 2>&1)
  expect_rc $? 0 "three tracers, $run"
done

cd np1
outputs="chlunsat.sta isounsat.sta triunsat.sta chlpoint.sta isopoint.sta tripoint.sta"
for f in $outputs; do [ -s "$f" ] || fail "the tracer run wrote no $f"; done
stacks=$(ls chlunsat.asc* isounsat.asc* triunsat.asc* 2> /dev/null)
[ -n "$stacks" ] || fail "the tracer run wrote no tracer stack"
expect_in chlpoint.sta "YY	MM	DD	HH	tracer concentration for tracer 1 (chl) [12][10][1]	[2]	"
[ "$(awk 'NR > 1' isopoint.sta | wc -l)" = 3 ] || fail "isopoint.sta: $(wc -l < isopoint.sta) lines"
[ "$(awk 'NR > 3' chlunsat.sta | wc -l)" = 3 ] || fail "chlunsat.sta: $(wc -l < chlunsat.sta) lines"
# Chloride enters at 2 and starts at 1.5 and 2.5, the isotope at 3, 2 and 3:
# the sub-basins' tracer runoff lies between (the first step may hold 0).
for f in chlunsat.sta:1.5:2.5 isounsat.sta:2:3; do
  IFS=: read -r name low high <<< "$f"
  awk -v lo="$low" -v hi="$high" 'NR > 4 { for (i = 5; i <= NF; i++)
      if ($i < lo - 1e-6 || $i > hi + 1e-6) bad = 1 } END { exit bad }' "$name" ||
    fail "$name: a tracer runoff outside [$low, $high]: $(sed -n 5,6p "$name")"
done
cd ..

for run in ${splits}t4; do
  for f in $outputs $stacks qg.stat; do
    cmp -s "np1/$f" "$run/$f" || fail "$f differs between np1 and $run"
  done
done
# A tracer without its input grid stops every process with 33 and says
# which grids it looked for, each time.
grep -v "^conc3 " tracers.txt | awk '/number of standard grids/ && !done { $1 = $1 - 1; done = 1 } { print }' > missing.txt
for np in 2 3; do
  rm -rf missing && mkdir missing && cp missing.txt ./*.asc ./*.dat missing/
  (cd missing && OMP_NUM_THREADS=1 $MPIRUN -np $np "$ZO" missing.txt > run.out 2>&1)
  expect_rc $? 33 "a tracer without input grid, $np processes"
  expect_in missing/run.out "concflux_tracer_3_input"
done

[ $failures = 0 ] && echo "all tracer run checks passed"
