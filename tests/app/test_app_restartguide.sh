#!/usr/bin/env bash
# A restart that follows the user guide's steps continues the run exactly:
# the example split after day 2 of a 4-day run against the run through, on
# pluvanvzo with the groundwater, the surface routing and the silting-up
# model on (1 and 3 processes), and on pluvanvcz with control_cz.txt (1 and
# 4 threads). Both start the snow from a map given as the standard grids
# "snowstorage_solid" and "snow_storage_total": the first half writes the
# snow model's end files all the same, and the second half continues from
# them with read code 1, not from the map. Every file the second half
# writes (grids, stacks, state files, and the tables from their header on
# with their lines) is the same bit for bit as the run through's. A restart
# that makes a carried storage from its default value says so in one
# WARNING.
set -u
ZO=$1
CZ=$2
EXAMPLE_DIR=$3
source "$(dirname "$0")/minimal_run.sh"  # fail, expect_*, MPIRUN, run_dir, compare_second_half
enter_example "$EXAMPLE_DIR/control.txt"
cp "$EXAMPLE_DIR/control_cz.txt" .

# The start snow: a map of the solid water, the total the same (no liquid
# water), deeper up the slopes and none on the valley floor.
awk 'NR == FNR { if (FNR > 6) for (i = 1; i <= NF; i++) zone[FNR, i] = $i; next }
     FNR <= 6 { print; next }
     { line = ""
       for (i = 1; i <= NF; i++) {
         v = zone[FNR, i] == -9999 ? -9999 : ($i > 850 ? 0.25 * ($i - 850) : 0)
         line = line (i > 1 ? " " : "") v }
       print line }' zones.asc dem.asc > snow_start.asc

# The settings of all three runs: binary double grids, as the user guide
# gives them for a restart (the example writes most storages at the end
# already), and the start snow as standard grids.
first_settings() {  # <control file>
  sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/' "$1"
  awk '/number of standard grids/ && !done { sub(/^[0-9]+/, $1 + 2); print
         print "snow_start.asc  snowstorage_solid   0   the start snow"
         print "snow_start.asc  snow_storage_total  0"; done = 1; next }
       { print }' "$1" > "$1.new" && mv "$1.new" "$1"
}
# The second half's: the read codes of the restart and its start day.
second_settings() {  # <control file>
  sed -i 's/^1        start day/3        start day/
          s/^0 \( *\)\(read mode: the start state is computed\|read the storages from\|readgrid: start with empty\|readgrid: start without rain\|grid read parameter\)/1 \1\2/
          s/^SurfStorSiltingUp  SurfStorSiltingUp  fillcode = 0; readcode = 0;/SurfStorSiltingUp  SurfStorSiltingUp  fillcode = 0; readcode = 1;/' "$1"
  grep -q "^3        start day" "$1" || fail "$1: the example's start day was not found"
}

# The three runs of a program: the run through, the first half that ends
# after day 2, and the second half that starts on day 3.
run_dirs() {  # <program tag> <count> <control file>
  local d
  for d in "$1_whole$2" "$1_first$2" "$1_second$2"; do
    run_dir "$d" "$3" && mv "$d/$3" "$d/control.txt"
  done
  end_example_at "$1_whole$2/control.txt" 4
  end_example_at "$1_first$2/control.txt" 2
  end_example_at "$1_second$2/control.txt" 4
  second_settings "$1_second$2/control.txt"
}

# The second half's start: what the guide's list names, from the first
# half's output directory into the second half's input directory.
take_start() {  # <from> <to> <file>...
  local from=$1 to=$2 f
  shift 2
  for f in "$@"; do cp "$from/$f" "$to/" || fail "$from wrote no $f"; done
}
# A restart whose carried storage is made from its default value: its first
# step, with one WARNING that names the grid.
default_storage_run() {  # <program tag>
  local d=$1_default
  run_dir "$d" "$1.txt" && mv "$d/$1.txt" "$d/control.txt"
  second_settings "$d/control.txt"
  end_example_at "$d/control.txt" 3 0
}
expect_one_default_warning() {  # <directory> <grid> <read mode> <diagnostics file>
  local text="the restart ($3) finds the grid $2, a storage that the state file does not carry, made from its default value"
  [ "$(grep -cF "$text" "$1/run.out")" = 1 ] ||
    fail "$1: not one WARNING that $2 is made from its default value"
  expect_in "$1/$4" "<line level=\"2\" description= \"$text"
}

# pluvanvzo: the unsaturated zone's start grids, the snow and interception
# storages, the aquifers' heads and old heads, the silting-up grids, the
# surface water SurfStorSiltingUp (a standard grid, read back with read
# code 1), SSDTemp and the state file of every process.
zo_files="theta hh hgeo gwstand.asc gwtheta.asc gwlevel.asc qb.asc
          snow_solid.asc snow_liquid.asc snow_total.asc snow_days.asc snow_age.asc
          interception_storage.asc interception_storage_Layer_1.asc
          gw_head_1.asc gw_head_1_old.asc gw_head_2.asc gw_head_2_old.asc
          silting_disposition.asc rain_pause.asc rain_energy.asc tillage_time.asc
          SurfStorSiltingUp SSDTemp"
cp control.txt zo.txt
first_settings zo.txt
write_start_grids_at_end zo.txt
# An irrigation event in progress starts again after a restart (the guide
# says so): the river water comes by a schedule rule, which continues.
sed -i 's/^1 meadow_river       3 2   0.5 0.1$/1 meadow_river       1 2   20 3.45  2   1 1 6.0   1 2 6.0/' zo.txt
grep -q "^1 meadow_river       1 2 " zo.txt || fail "the example's river irrigation rule was not found"
zo_run() {  # <directory> <processes>
  (cd "$1" && OMP_NUM_THREADS=1 $MPIRUN -np "$2" "$ZO" control.txt > run.out 2>&1)
}
for np in 1 3; do
  run_dirs zo $np zo.txt
  [ "$(grep -c '^1 *\(read mode: the start\|read the storages from\|readgrid: start with empty\|readgrid: start without rain\|grid read parameter\)' "zo_second$np/control.txt")" = 5 ] &&
    grep -q "^SurfStorSiltingUp .* readcode = 1;" "zo_second$np/control.txt" ||
    fail "the example's read codes were not found"
  zo_run "zo_whole$np" $np &
  whole=$!
  zo_run "zo_first$np" $np
  expect_rc $? 0 "pluvanvzo, the first half, $np processes"
  take_start "zo_first$np" "zo_second$np" $zo_files $(seq -f 'unsatzon_state_%g' 0 $((np - 1)))
  zo_run "zo_second$np" $np
  expect_rc $? 0 "pluvanvzo, the second half, $np processes"
  expect_not_in "zo_second$np/run.out" "WARNING: the state file"
  expect_not_in "zo_second$np/run.out" "a storage that the state file does not carry"
  wait $whole
  expect_rc $? 0 "pluvanvzo, the run through, $np processes"
  compare_second_half "zo_whole$np" "zo_second$np" "pluvanvzo, $np processes"
done
default_storage_run zo
sed -i 's/^\(SurfStorSiltingUp .*\) readcode = 1;/\1 readcode = 0;/' zo_default/control.txt
take_start zo_first1 zo_default $zo_files unsatzon_state_0
zo_run zo_default 1
expect_rc $? 0 "pluvanvzo, a restart with the surface water from its default value"
expect_one_default_warning zo_default SurfStorSiltingUp "read mode 1 of [unsatzon_model]" Pluvan_Diag_0.xml

# pluvanvcz: the soil model's grids, the root-zone moisture "soil_storage"
# of [variable_grids] (written at the end, the example's write code 3, and
# read with read code 1), the snow and interception storages, SSDTemp, and
# the state file with the files beside it.
cz_files="sat_deficit.asc suz.asc sif.asc sbia.asc nfkia.asc ssp.asc soil_storage.asc
          snow_solid.asc snow_liquid.asc snow_total.asc snow_days.asc snow_age.asc
          interception_storage.asc interception_storage_Layer_1.asc SSDTemp
          soil_state soil_state.sbold soil_state.nfk soil_state.satmark"
cp control_cz.txt cz.txt
first_settings cz.txt
grep -q "^3        write code: at the end" cz.txt || fail "the example's soil_storage is not written at the end"
cz_run() {  # <directory> <threads>
  (cd "$1" && OMP_NUM_THREADS=$2 "$CZ" control.txt > run.out 2>&1)
}
for threads in 1 4; do
  run_dirs cz $threads cz.txt
  sed -i 's/^2        read code: made from the default value 0.6, no file read/1        read code: the file/' \
    "cz_second$threads/control.txt"
  grep -q "^1        read code: the file" "cz_second$threads/control.txt" ||
    fail "the read code of soil_storage was not found"
  cz_run "cz_whole$threads" $threads &
  whole=$!
  cz_run "cz_first$threads" $threads
  expect_rc $? 0 "pluvanvcz, the first half, $threads threads"
  take_start "cz_first$threads" "cz_second$threads" $cz_files
  cz_run "cz_second$threads" $threads
  expect_rc $? 0 "pluvanvcz, the second half, $threads threads"
  expect_not_in "cz_second$threads/run.out" "WARNING"
  wait $whole
  expect_rc $? 0 "pluvanvcz, the run through, $threads threads"
  # "soils.$fk" is the set-up's capacity from the roots of the start date;
  # the restart takes the carried one ("soil_state.nfk").
  compare_second_half "cz_whole$threads" "cz_second$threads" "pluvanvcz, $threads threads" 'soils.$fk'
done
default_storage_run cz
take_start cz_first1 cz_default $cz_files
cz_run cz_default 1
expect_rc $? 0 "pluvanvcz, a restart with soil_storage from its default value"
expect_one_default_warning cz_default soil_storage "read mode 1 of [soil_model]" Pluvan_Diag.xml

[ $failures = 0 ] && echo "all restart checks passed"
exit $failures
