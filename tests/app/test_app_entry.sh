#!/usr/bin/env bash
# Program entry of both programs: arguments, banner, exit codes, the
# diagnostics file and its fallback, several MPI processes, threads that
# outnumber the cores they may use.
set -u
ZO=$1
CZ=$2
source "$(dirname "$0")/minimal_run.sh"
enter_minimal_run

# No arguments: banner, usage, error 2 reported at top level.
"$ZO" > zo.out 2>&1; expect_rc $? 2 "pluvanvzo without arguments"
expect_in zo.out "Pluvan-Qor (MPI) "
expect_in zo.out "usage: pluvanvz[o]<32|64>|pluvanmpi64"
expect_in zo.out "Exception 2 caught at top level!"
expect_in zo.out "Program aborted with exit code 2"
well_formed Pluvan_Diag_0.xml
expect_in Pluvan_Diag_0.xml '<line level="0" description= "Exception 2 caught at top level!"/>'

"$CZ" > cz.out 2>&1; expect_rc $? 2 "pluvanvcz without arguments"
expect_in cz.out "Pluvan-Qor (OpenMP) "
expect_in cz.out "usage: pluvanvc[o]<32|64> <1st cntrl-file>"
expect_in cz.out "Execption 2 caught at top level!"
expect_not_in cz.out "-dumpmode: if soil moisture"
expect_not_in cz.out "(mpi-rank"
well_formed Pluvan_Diag.xml
rm -f Pluvan_Diag*.xml

# Derived file names, start and finish lines, exit entries.
"$ZO" run.ctl -diagfile:run.diag.xml > zo.out 2>&1; expect_rc $? 0 "pluvanvzo with a control file"
[ -f run.diag_0.xml ] || fail "run.diag_0.xml missing"
well_formed run.diag_0.xml
expect_in run.diag_0.xml 'description= "Pluvan start at '
expect_in run.diag_0.xml 'description= "Pluvan finished at '
expect_in zo.out "exitcode 0"
expect_in zo.out "the end."
"$CZ" run.ctl -diagfile:run.diag.xml > cz.out 2>&1; expect_rc $? 0 "pluvanvcz with a control file"
[ -f run.diag.xml ] || fail "run.diag.xml missing"
well_formed run.diag.xml

# A dot only in the directory part keeps the file in that directory.
mkdir -p out.d
"$ZO" run.ctl -diagfile:out.d/diag > /dev/null 2>&1
[ -f out.d/diag_0.xml ] || fail "out.d/diag_0.xml missing"

# Level threshold: INFO and DEBUG stay out of the file, not off the console.
"$ZO" run.ctl -diaglevel:warning -diagfile:lvl > zo.out 2>&1
expect_in zo.out "control file run.ctl"
expect_not_in lvl_0.xml "control file run.ctl"
expect_not_in lvl_0.xml 'level="4"'

# Only options: no run, a clean end.
"$ZO" -diagfile:opts > zo.out 2>&1; expect_rc $? 0 "options only"
expect_in zo.out "exitcode 0"
expect_not_in zo.out "control file"

# Two control files: two runs with one log; dump options are no control files.
"$ZO" run.ctl -dumpmode run.ctl -closeAfterDump > zo.out 2>&1; expect_rc $? 0 "two runs"
[ "$(grep -c 'control file run.ctl' zo.out)" = 2 ] || fail "expected two runs"
expect_not_in zo.out "control file -dumpmode"

# Unwritable diagnostics file: fallback to Pluvan_Diag.xml, then error 320.
"$ZO" run.ctl -diagfile:missing/dir/d.xml > zo.out 2>&1; expect_rc $? 0 "fallback"
expect_in zo.out "error opening diagnostics output file missing/dir/d_0.xml"
well_formed Pluvan_Diag.xml
rm -f Pluvan_Diag.xml && mkdir Pluvan_Diag.xml
"$ZO" run.ctl -diagfile:missing/dir/d.xml > zo.out 2>&1; expect_rc $? 64 "no diagnostics file at all (320)"
expect_in zo.out "Error opening diagnostics output file Pluvan_Diag.xml"
"$CZ" run.ctl -diagfile:missing/dir/d.xml > cz.out 2>&1; expect_rc $? 64 "pluvanvcz without diagnostics file"
rmdir Pluvan_Diag.xml

# Several processes: every rank reports itself and its threads; only rank 0 logs.
for np in 2 3; do
  $MPIRUN -np $np "$ZO" run.ctl -diagfile:mpi > zo.out 2>&1; expect_rc $? 0 "mpirun -np $np"
  for r in $(seq 1 $np); do expect_in zo.out "here is instance $r of $np"; done
  for r in $(seq 0 $((np - 1))); do expect_in zo.out "OpenMP threads total for MPI process $r"; done
  [ -f mpi_0.xml ] || fail "mpi_0.xml missing"
  [ ! -f mpi_1.xml ] || fail "rank 1 wrote a diagnostics file"
  well_formed mpi_0.xml
  rm -f mpi_*.xml
done
$MPIRUN -np 2 "$ZO" > zo.out 2>&1; expect_rc $? 2 "mpirun -np 2 without arguments"

# Threads beyond the cores of a process's affinity mask: one WARNING per such
# process, in the log of process 0, naming the numbers and the mending
# options; the run goes on. The test environment starts every job unbound.
warnings() { grep -c '<line level="2" description= "process [0-9]* has .* in its affinity mask' "$1"; }
# The first CPU that this test may use.
cpu=$(awk '/^Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)
OMP_NUM_THREADS=2 taskset -c "$cpu" "$ZO" run.ctl -diagfile:aff > zo.out 2>&1; expect_rc $? 0 "two threads on one core"
expect_in zo.out "process 0 has 1 core in its affinity mask for 2 OpenMP threads"
expect_in zo.out "mpirun --map-by slot:PE=2"
expect_in zo.out "mpirun --bind-to none"
expect_in aff_0.xml '<line level="2" description= "process 0 has 1 core in its affinity mask for 2 OpenMP threads'
OMP_NUM_THREADS=2 taskset -c "$cpu" "$CZ" run.ctl -diagfile:aff.xml > cz.out 2>&1; expect_rc $? 0 "pluvanvcz, two threads on one core"
expect_in aff.xml '<line level="2" description= "the process has 1 core in its affinity mask for 2 OpenMP threads'
expect_in cz.out "taskset -c 0-1"
# Process 1 of three alone is bound to one core: one entry, naming it.
OMP_NUM_THREADS=2 $MPIRUN -np 3 -x OMP_NUM_THREADS bash -c \
  'if [ "$OMPI_COMM_WORLD_RANK" = 1 ]; then exec taskset -c "$0" "$@"; else exec "$@"; fi' \
  "$cpu" "$ZO" run.ctl -diagfile:aff > zo.out 2>&1; expect_rc $? 0 "process 1 bound to one core"
[ "$(warnings aff_0.xml)" = 1 ] || fail "one process bound: $(warnings aff_0.xml) warnings"
expect_in aff_0.xml '<line level="2" description= "process 1 has 1 core in its affinity mask for 2 OpenMP threads'
# mpirun's own binding (to a hardware thread: a core may hold two), and the
# option that mends it.
OMP_NUM_THREADS=2 $MPIRUN -np 2 --bind-to hwthread -x OMP_NUM_THREADS "$ZO" run.ctl -diagfile:aff \
  > zo.out 2>&1; expect_rc $? 0 "mpirun binding each process to one hardware thread"
[ "$(warnings aff_0.xml)" = 2 ] || fail "two bound processes: $(warnings aff_0.xml) warnings"
OMP_NUM_THREADS=2 $MPIRUN -np 1 --map-by slot:PE=2 -x OMP_NUM_THREADS "$ZO" run.ctl -diagfile:aff \
  > zo.out 2>&1; expect_rc $? 0 "mpirun --map-by slot:PE=2"
expect_not_in zo.out "affinity mask"

# Grid headers asking for more than can be held stop the set-up at once
# with their error, on one process and on several: a zone grid of 2e17
# cells (beyond any address space) holding three values, and one of 65535^2
# cells whose file holds three.
mkdir headers
for cells in "100000000 2000000000 a process can address" "65535 65535 the file holds"; do
  set -- $cells
  printf 'ncols %s\nnrows %s\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n1 2 3\n' \
    "$1" "$2" > headers/zones.asc
  cp run.ctl dem.asc MpiSpeedFactor.dat headers/
  text="error reading zones.asc: the header gives $1 columns and $2 rows, more cells than ${*:3}"
  (cd headers && timeout 60 "$ZO" run.ctl -diagfile:h > zo.out 2>&1); expect_rc $? 22 "zone grid of $1 x $2 cells"
  expect_in headers/zo.out "$text"
  expect_in headers/h_0.xml "<line level=\"0\" description= \"$text"
  (cd headers && timeout 60 $MPIRUN -np 2 "$ZO" run.ctl -diagfile:h > zo.out 2>&1)
  expect_rc $? 22 "zone grid of $1 x $2 cells, two processes"
  expect_in headers/zo.out "$text"
done
# A GIF grid of 65535 x 65535 pixels (32 GiB as doubles) under a capped
# address space, as batch systems cap jobs: the image allocation fails after
# some of its blocks and ends with error 1, the blocks made freed. The
# sanitizer build cannot run under such a cap (it reserves terabytes).
if [ "${PLUVAN_SANITIZED:-0}" != 1 ]; then
  printf 'GIF89a\xff\xff\xff\xff\x00\x00\x00\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x4c\x01\x00\x3b' \
    > headers/big.gif
  awk '{ print } /^\[standard_grids\]/ { print "1"; print "big.gif radar 0"; getline }' run.ctl \
    > headers/run.ctl
  cp zones.asc headers/
  (cd headers && ulimit -v 10000000 && timeout 120 "$ZO" run.ctl -diagfile:g > zo.out 2>&1)
  expect_rc $? 1 "GIF of 65535 x 65535 pixels in 10 GB of address space"
  expect_in headers/zo.out "reading big.gif for defaults..."
  expect_in headers/g_0.xml '<line level="0" description= "memory allocation error 2 in matrix()"/>'
fi

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all entry checks passed"
