#!/usr/bin/env bash
# Whole-program set-up: the example control file runs on one and several
# processes in both programs; broken control files end with their FATAL
# entry, the top-level entries and the error code as exit code.
set -u
ZO=$1
CZ=$2
EXAMPLE=$3
MPIRUN=${PLUVAN_MPIRUN:-mpirun --allow-run-as-root --oversubscribe}
source "$(dirname "$0")/../app/minimal_run.sh"  # end_example_at, mpi_counts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Equal process speeds: reproducible shares without the timed benchmark.
echo 1 > MpiSpeedFactor.dat
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
expect_rc() { [ "$1" = "$2" ] || fail "$3: exit code $1, expected $2"; }

cp "$EXAMPLE" control.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
# The set-up is what these runs show: three hours of model time suffice.
end_example_at control.txt 1 2
derived='zones.$rca zones.$csx zones.$csy zones.$cx zones.$cy dem.$sl dem.$ex zones.$w1'

"$ZO" control.txt > zo.out 2>&1; expect_rc $? 0 "example, pluvanvzo"
expect_in zo.out "compiling symbols in control file control.txt"
expect_in zo.out "ranking zones from zones.asc for defaults"
expect_in zo.out "reading topo_index.asc for defaults..."
expect_in zo.out "GetCouplingParameters..."
# One land-use layer without a multilayer table: its parameter grids too.
expect_in zo.out "generateMultiLayerParameterGrids..."
expect_in zo.out "exitcode 0"
[ -f 'control.txt.$$$' ] || fail "no pre-processed copy"
grep -q '^\$set\|\$step\|#' 'control.txt.$$$' && fail "symbols or comments left in the copy"
# The derived grids of one process are the reference of the runs below.
mkdir -p one
for f in $derived; do [ -f "$f" ] && mv "$f" one/ || fail "$f not written"; done
# pluvanvcz runs its own control file of the example, on the same grids.
cp "$(dirname "$EXAMPLE")/control_cz.txt" cz.txt
end_example_at cz.txt 1 2
"$CZ" cz.txt > cz.out 2>&1; expect_rc $? 0 "example, pluvanvcz"
expect_in cz.out "make_nFK_kWert_and_Na..."
expect_in cz.out "generateMultiLayerParameterGrids..."
for f in $derived; do cmp -s "$f" "one/$f" || fail "$f of pluvanvcz differs"; done
for np in $(mpi_counts); do
  rm -f 'control.txt.$$$' $derived
  $MPIRUN -np $np "$ZO" control.txt > zo.out 2>&1; expect_rc $? 0 "example, mpirun -np $np"
  expect_in zo.out "exitcode 0"
  [ -f 'control.txt.$$$' ] || fail "no pre-processed copy with $np processes"
  for f in $derived; do cmp -s "$f" "one/$f" || fail "$f with $np processes differs"; done
done

# Broken control files: section removed or value changed in the example.
run_broken() {  # name, expected code, FATAL text; control file on stdin
  cat > "$1.txt"
  "$ZO" "$1.txt" > "$1.out" 2>&1; expect_rc $? "$2" "$1"
  expect_in "$1.out" "$3"
  expect_in "$1.out" "exceptions in ModellApplication::init() caught!"
  expect_in "$1.out" "Exception $2 caught at top level!"
  expect_in "$1.out" "Program aborted with exit code $2"
  "$CZ" "$1.txt" > "$1.cz.out" 2>&1; expect_rc $? "$2" "$1 (pluvanvcz)"
  expect_in "$1.cz.out" "Execption $2 caught at top level!"
}
grep -v '^\[model_time\]' control.txt | run_broken no_model_time 17 \
  "error in control file, [model_time]; (EOF)not found!"
sed 's/^0        number of sub-basins.*/3\n3\n5\n5/' control.txt | run_broken unordered_list 97 \
  "order of subbasin codes in output_list"
sed 's/^\$step .*/$stepp/' control.txt | run_broken undefined_symbol 17 "undefined symbol at line"
sed 's/^24       interval.*/0 hours/' control.txt | run_broken no_interval 17 \
  "interval of progress messages"
sed 's/^2004     start year/start year/' control.txt | run_broken unreadable_year 17 \
  "starting year in ; defaultsnot found!"
# Values that the set-up could not hold: a year beyond the date keys, and
# far more variables declared than named (nothing is reserved for them).
sed 's/^2004     end year/9223372036854775807 end year/' control.txt | run_broken huge_end_year 17 \
  "error in control file, [model_time]: the end year 9223372036854775807 lies outside the years 1 to 9999"
sed 's/^5        number of meteorological variables/40000000/' control.txt | run_broken huge_meteo_count 17 \
  "[meteo_data_count] declares 40000000 meteorological variables, but [meteo_names] holds 5 names"
sed 's/^zones.asc /nozones.asc /' control.txt | run_broken no_zone_grid 21 "error opening nozones.asc"
sed 's/^ncols /NCOLS /' zones.asc > upper.asc
sed 's/^zones.asc /upper.asc /' control.txt | run_broken upper_case_header 22 \
  "could not recognise file format (ascii, double or double) for upper.asc"
grep -v '^\[variable_grids\]' control.txt | run_broken no_variable_grids 17 \
  "error in control file, [variable_grids]; (EOF)not found!"

"$ZO" missing.txt > missing.out 2>&1; expect_rc $? 28 "missing control file"
expect_in missing.out "error opening missing.txt"
$MPIRUN -np 2 "$ZO" no_model_time.txt > mpi.out 2>&1; expect_rc $? 17 "mpirun -np 2, broken file"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all set-up runs passed"
