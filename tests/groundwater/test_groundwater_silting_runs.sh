#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with the silting-up model:
# - with six times the example's precipitation falling as rain (no snow
#   model, no interception) and with coefficients (method 2) and formulas
#   (method 3) that let much of it run off the tilled meadows, the five
#   grids (at the end and summed over the run) and both statistics are the
#   same on 1, 2 and 3 processes (strips ending inside rows of the irregular
#   outline);
# - a formula of method 3 whose value is not finite wherever water reaches
#   the surface (one that no other formula reads) gives one WARNING per run,
#   naming the first cell of the catchment and the first hour with such
#   water, alike on 1, 2 and 3 processes: the irrigation waters the cell in
#   row 5, column 15 in the first hour, which the highest process holds
#   when there are several (it takes the first rows), and later hours bring
#   water to process 0's cells too;
# - a formula with an undefined variable stops the run with 403 on 1 and 3
#   processes (4 threads each): one FATAL entry in the diagnostics file,
#   with the parser's message naming the variable.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN, mpi_counts
enter_example "$EXAMPLE"
awk 'NR <= 5 { print; next }
     { printf "%s %s %s %s", $1, $2, $3, $4; for (i = 5; i <= NF; i++) printf " %.1f", 6 * $i; print "" }' \
  stations_precipitation.dat > p && mv p stations_precipitation.dat
sed -i '/^\[snow_model\]/{n;s/^1        switched on/0/}
        /^\[interception_model\]/{n;s/^1        switched on/0/}' control.txt
for section in snow_model interception_model; do
  grep -A1 "^\[$section\]" control.txt | grep -q "^0$" || fail "$section is not switched off"
done

grids="silting_disposition.asc rain_pause.asc rain_energy.asc tillage_time.asc silting_runoff.asc"
sums="silting_disposition.sum rain_pause.sum rain_energy.sum tillage_time.sum silting_runoff.sum"
stats="silting_disposition.stat silting_runoff.stat"

# The example's section with another method, every grid written at the end
# and summed over the run (write code 13), and what follows the read mode.
silting() {  # <method> <control file> [<lines after the read mode>]
  awk -v method="$1" -v tail="${3:-}" '
    /^\[SiltingUpModel\]/ { section = 1 }
    section && /^1        method/ { print method "        method"; next }
    section && /write code/ { print "13       write code: at the end and the sum of the run"; next }
    section && /^0        readgrid/ { print; if (tail != "") print tail; section = 0; next }
    { print }' control.txt > "$2"
  grep -q "^$1        method" "$2" || fail "$2 lacks method $1"
}
# I_0 0.5 mm/h, I_inf about 0.03 mm/h: the rain of January runs off.
silting 2 method2.txt "$(printf '0.5\n0.05\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19')"
formulas='SiltingUpExpressions
{
  Z = O^(-0.19) * 0.013 * (100*L)^(-1.03) * K^0.7;
  Y = 0.05 * K^0.52 * (100*L)^(-0.64);  X = 0.5;
  W = (P>0.05) * (P<76.2) * (11.89 + 8.73*LOG10(P + (P<=0.05))) + (P>=76.2)*28.33;
  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;
  T = SQRT(-P);
}'
silting 3 method3.txt "$formulas"
silting 3 undefined.txt "${formulas/R\/60;/R\/60 + rainfall;}"
grep -q "R/60 + rainfall;" undefined.txt || fail "undefined.txt lacks the undefined variable"

run() {  # <dir> <processes> <threads> <control>
  run_dir "$1" "$4"
  (cd "$1" && OMP_NUM_THREADS=$3 $MPIRUN -np "$2" -x OMP_NUM_THREADS "$ZO" "$4" -diagfile:diag > run.out 2>&1)
  echo $? > "$1/rc"
}
same() {  # <file> <dir 1> <dir 2>
  [ -s "$2/$1" ] || fail "$2 wrote no $1"
  cmp -s "$2/$1" "$3/$1" || fail "$1 differs between $2 and $3"
}

for method in 2 3; do
  run "m${method}_np1" 1 1 "method$method.txt"
  expect_rc "$(cat "m${method}_np1/rc")" 0 "method $method, one process"
  for np in $(mpi_counts); do
    run "m${method}_np$np" "$np" 1 "method$method.txt"
    expect_rc "$(cat "m${method}_np$np/rc")" 0 "method $method, $np processes"
    for f in $grids $sums $stats; do same "$f" "m${method}_np1" "m${method}_np$np"; done
  done
  # Runoff on some cells, not on all: the grids can show a difference.
  awk 'NR > 6 { for (i = 1; i <= NF; i++) { if ($i > 0) p++; if ($i == 0) z++ } }
       END { exit !(p > 10 && z > 10) }' "m${method}_np1/silting_runoff.sum" ||
    fail "method $method: no mix of cells with and without runoff"
done
# The formula T: one warning, the same on every process count.
nonfinite() {  # <dir>: the diagnostics file's lines of the warning
  grep 'the formula T=SQRT(-P) gives a value that is not finite' "$1/diag_0.xml"
}
[ "$(nonfinite m3_np1 | wc -l)" = 1 ] || fail "m3_np1: not one warning of the formula T"
expect_in m3_np1/diag_0.xml '<line level="2" description= "SiltingUpModel: the formula T=SQRT(-P) gives a value that is not finite, first in the cell in row 5, column 15 on 1.1.2004 1 h:'
for np in $(mpi_counts); do
  [ "$(nonfinite "m3_np$np")" = "$(nonfinite m3_np1)" ] ||
    fail "the warning of the formula T differs between 1 and $np processes"
done
# The two methods give one model: the same runoff to 1e-9 relative.
paste -d '\n' m2_np1/silting_runoff.sum m3_np1/silting_runoff.sum | awk '
  NR % 2 { n = split($0, a); next }
  { m = split($0, b); if (m != n) bad++
    for (i = 1; i <= n; i++) { d = a[i] - b[i]; s = a[i] < 0 ? -a[i] : a[i]
      if (d * d > (1e-9 * s) ^ 2 && a[i] != b[i]) bad++ } }
  END { exit bad > 0 }' || fail "methods 2 and 3 differ in silting_runoff.sum"

for np in 1 3; do
  run "undefined_np$np" "$np" 4 undefined.txt
  dir="undefined_np$np"
  # The process's exit status keeps the low 8 bits of 403.
  expect_rc "$(cat "$dir/rc")" $((403 % 256)) "$dir"
  expect_in "$dir/run.out" "could not be parsed correctly. Parser message: Error: Unknown variable rainfall"
  well_formed "$dir/diag_0.xml"
  [ "$(grep -c 'level="0"' "$dir/diag_0.xml")" -ge 1 ] || fail "$dir: no FATAL entry"
  [ "$(grep -c 'Unknown variable rainfall' "$dir/diag_0.xml")" = 1 ] ||
    fail "$dir: not one FATAL entry naming the variable"
  expect_in "$dir/diag_0.xml" '<line level="0" description= "Program aborted with exit code 403"/>'
done

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all silting-up runs passed"
