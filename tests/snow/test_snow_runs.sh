#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its degree-day snow over two
# days of snow, rain and melt:
# - the snow grids and statistics files are the same, byte for byte, on
#   1, 2 and 3 processes (strips ending inside rows of the irregular
#   outline) and with 1 and 4 threads;
# - a run of two days equals a run of the first day followed by a run of
#   the second that starts from the storages the first wrote at its end
#   (binary doubles), for the degree-day method with a tracer and for the
#   energy balance (method 5, whose pack and surface temperatures are
#   carried too); snow falls on bare cells in the first step after the
#   split. With ASCII grids the second day agrees to the printed digits.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$EXAMPLE" base.txt
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .

# Days 3 and 4 of January: in the evening of the 3rd snow falls on the
# slopes and mostly rain in the valley, whose little snow melts again at
# once; the 4th starts with snow everywhere.
sed -i 's/^1        start day/3        start day/; s/^3        end day/4        end day/' base.txt
awk 'NR <= 5 { print; next }
     $3 == "04" && $4 == "00" { printf "%s %s %s %s", $1, $2, $3, $4; for (i = 5; i <= NF; i++) printf " %.1f", -4; print ""; next }
     { print }' stations_temperature.dat > t && mv t stations_temperature.dat
awk 'NR > 5 && $3 == "04" && $4 == "00" { printf "%s %s %s %s", $1, $2, $3, $4; for (i = 5; i <= NF; i++) printf " %.1f", 3; print ""; next }
     { print }' stations_precipitation.dat > p && mv p stations_precipitation.dat

# The grids at the end of the run, and the sum over the run.
end_grids="snow_solid.asc snow_liquid.asc snow_total.asc snow_days.asc snow_age.asc"
snow_grids="$end_grids snow_outflow.sum"
snow_stats="p_rain.stat p_snow.stat snow_days.stat snow_age.stat albedo.stat snow_outflow.stat snow_melt.stat snow_storage.stat"

# run <dir> <processes> <threads> <control>: the example's inputs and the
# control file in a directory of its own.
run() {
  mkdir -p "$1" && cp ./*.asc ./*.dat "$1/" && cp "$4" "$1/control.txt" && echo 1 > "$1/MpiSpeedFactor.dat"
  (cd "$1" && OMP_NUM_THREADS=$3 $MPIRUN -np "$2" -x OMP_NUM_THREADS "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "run $1"
}
same() {  # <file> <dir 1> <dir 2>
  [ -s "$2/$1" ] || fail "$2 wrote no $1"
  cmp -s "$2/$1" "$3/$1" || fail "$1 differs between $2 and $3"
}
# ---- processes and threads ----
run np1 1 4 base.txt
run np1t1 1 1 base.txt
run np2 2 2 base.txt
run np3 3 1 base.txt
for f in $snow_grids $snow_stats; do same "$f" np1 np1t1; done
for d in np2 np3; do
  for f in $snow_grids $snow_stats; do same "$f" np1 "$d"; done
done
# The example has snow, melt water and snow days.
awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i > 0) n++ } END { exit n == 0 }' np1/snow_outflow.sum ||
  fail "no outflow from the snow cover"
awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i > 0) n++ } END { exit n == 0 }' np1/snow_solid.asc ||
  fail "no snow at the end of the run"
expect_in np1/snow_storage.stat "snow_storage_in_mm___"

# ---- restart from the storage grids ----
# The split runs take every meteorological input from the nearest station
# (method 4), without the gauge and radiation corrections: the first step of
# a run that starts on the 4th interpolates and corrects in the last digits
# otherwise than the run that steps into it, and the snow would show it.
# Nor is there routing: the tracer would need a column in the inflow file.
# Nor interception and evapotranspiration, whose state the split does not
# carry (the leaves' stores start empty in every run here), nor the
# unsaturated zone, which takes its grids from them.
sed -i 's/^11       method: inverse distance and an elevation regression.*/4/
        s/^1        method: inverse distance weighting/4/
        /^\[precipitation_correction\]/{n;s/^1        gauge correction switched on/0/}
        /^\[radiation_correction\]/{n;s/^1        switched on/0/}
        /^\[interception_model\]/{n;s/^1        switched on/0/}
        /^\[evapotranspiration\]/{n;s/^1        switched on/0/}
        /^\[unsatzon_model\]/{n;s/^1        switched on/0/}
        /^\[routing_model\]/{n;s/^1        switched on/0/}' base.txt
# The start of the split runs: rough snow on two cells in three (less
# than a millimetre, which the valley's rain melts away), with the
# tracer in it and the pack temperatures of the energy balance.
mkdir start
start_grid() {  # <file> <value of x in 0 .. 0.9 on a cell with snow> <value without>
  awk -v snow="$2" -v bare="$3" 'NR <= 6 { print; next }
    { for (i = 1; i <= NF; i++) { x = (NR * 7 + i * 13) % 10 / 10
        if ($i == -9999) v = -9999; else if (x < 0.3) v = bare; else v = cell(snow, x)
        printf "%s%.6f", (i > 1 ? " " : ""), v }
      print "" }
    function cell(e, x) {
      if (e == "solid") return x
      if (e == "liquid") return 0.05 * x
      if (e == "total") return 1.05 * x
      if (e == "age") return 2 * x
      if (e == "tracer") return 5 * x
      if (e == "temperature") return 268 + x
      return 0 }' zones.asc > "start/$1"
}
start_grid snow_solid.asc solid 0
start_grid snow_liquid.asc liquid 0
start_grid snow_total.asc total 0
start_grid snow_days.asc days 0
start_grid snow_age.asc age 0
start_grid chlsnow_.grd tracer 0
start_grid snowtemp.asc temperature -9999
start_grid surftemp.asc temperature -9999

# split <control> <tag> <ascii>: the whole run and its first half start from
# the start grids, the second half from the grids the first wrote.
split_run() {
  local whole=$1 tag=$2 ascii=$3
  local format="s/^WriteAsciiGrids = 1/WriteAsciiGrids = $ascii/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = $((1 - ascii))/"
  local read="s/^0        read the storages.*/1/"
  sed "$format; $read" "$whole" > "$tag.whole.txt"
  sed "$format; $read; s/^4        end day/3        end day/" "$whole" > "$tag.first.txt"
  sed "$format; $read; s/^3        start day/4        start day/" "$whole" > "$tag.second.txt"
  for half in whole first; do mkdir -p "$tag.$half" && cp start/* "$tag.$half/"; done
  run "$tag.whole" 2 2 "$tag.whole.txt"
  run "$tag.first" 2 2 "$tag.first.txt"
  mkdir -p "$tag.second"
  for f in $end_grids $4; do [ -f "$tag.first/$f" ] && cp "$tag.first/$f" "$tag.second/"; done
  run "$tag.second" 2 2 "$tag.second.txt"
}
# The lines of the second day: the whole run's last lines, as many as the
# second half wrote after its header.
same_second_day() {  # <file> <tag>
  local whole=$2.whole/$1 second=$2.second/$1
  local n
  n=$(awk 'NF > 0 && $1 ~ /^[0-9]+$/ && $1 > 1000' "$second" | wc -l)
  [ "$n" -gt 0 ] || fail "$second holds no line of the second day"
  [ "$(tail -n "$n" "$whole")" = "$(tail -n "$n" "$second")" ] ||
    fail "$1 of the second day differs between the whole run and the restart ($2)"
}

# add_standard_grids <line>...: reads a control file on standard input and
# writes it with the lines added to [standard_grids] and its count raised.
add_standard_grids() {
  awk -v extra="$(printf '%s\n' "$@")" '
    /number of standard grids/ && !done { n = split(extra, l, "\n"); sub(/^[0-9]+/, $1 + n)
      print; for (i = 1; i <= n; i++) print l[i]; done = 1; next }
    { print }'
}

# Degree-day snow with a tracer in the snow cover (storage grid written at
# the end of the run, code 3).
sed 's/^0        number of substances.*/1\nChloride non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg\/l soilini = 0 gwini = 0 statcode = 2024 gridcode = 3 path = .\/ statext = sta gridext = grd/' base.txt |
  add_standard_grids "concflux_tracer_1_input  concflux_tracer_1_input  fillcode = 0; readcode = 0; defaultValue = 2.5;" > tracer.txt
split_run tracer.txt dd 0 chlsnow_.grd
[ -s dd.first/chlsnow_.grd ] || fail "the tracer's storage grid was not written at the end of the first day"
for f in $end_grids chlsnow_.grd; do same "$f" dd.whole dd.second; done
for f in $snow_stats; do same_second_day "$f" dd; done

# The energy balance: its section lines, the pack and surface temperatures
# written at the end and read again. Without the evapotranspiration model
# (whose snow evaporation the balance would carry from step to step until
# that model clears it each step) the cloudiness and the global radiation
# are grids of their own.
awk '{ print } /^0        read the storages/ {
  print "snowtemp.asc   snow pack temperature"; print "3"; print "snowtemp.stat 2024"
  print "surftemp.asc"; print "3"; print "surftemp.stat 2024"
  print "input.asc"; print "0"; print "input.stat 0"; print "mobile.asc"; print "0"; print "mobile.stat 0"
  print "deposition.asc"; print "0"; print "deposition.stat 0"
  print "55"; print "1"; print "30"; print "0.01"; print "1"; print "1"; print "1.0" }' base.txt |
  sed 's/^1        method: degree-day/5        method: energy balance/
       /^\[evapotranspiration\]/{n;s/^1        switched on/0/}
       /^\[unsatzon_model\]/{n;s/^1        switched on/0/}' |
  add_standard_grids "cloudiness  cloudiness  fillcode = 0; readcode = 0; defaultValue = 0.6;" \
    "AspectCorrectedGlobalRadiation  AspectCorrectedGlobalRadiation  fillcode = 0; readcode = 0; defaultValue = 80;" > energy.txt
end_grids="$end_grids snowtemp.asc surftemp.asc"
split_run energy.txt eb 0 ""
for f in $end_grids; do same "$f" eb.whole eb.second; done
for f in $snow_stats snowtemp.stat surftemp.stat; do same_second_day "$f" eb; done

# ASCII storage grids: the second day agrees to the printed digits. The
# split finds bare cells and cells under snow, and a tracer in the snow.
split_run tracer.txt as 1 chlsnow_.grd
awk 'NR > 6 { for (i = 1; i <= NF; i++) { if ($i == 0) bare++; if ($i > 0) snow++ } }
     END { exit bare == 0 || snow == 0 }' as.first/snow_solid.asc ||
  fail "the split does not find both bare cells and cells under snow"
awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i > 0) n++ } END { exit n == 0 }' as.first/chlsnow_.grd ||
  fail "no tracer in the snow at the split"
for f in snow_solid.asc snow_liquid.asc snow_total.asc snow_age.asc chlsnow_.grd; do
  paste -d ' ' <(tail -n +7 "as.whole/$f" | tr -s ' ' '\n' | grep -v '^$') \
    <(tail -n +7 "as.second/$f" | tr -s ' ' '\n' | grep -v '^$') |
    awk '{ d = $1 - $2; if (d < 0) d = -d; s = ($1 < 0 ? -$1 : $1); if (d > 1e-4 * (s > 1 ? s : 1)) bad++ }
         END { exit bad > 0 }' || fail "$f of the ASCII restart does not agree with the whole run"
done

[ $failures = 0 ] && echo "all snow run checks passed"
[ $failures = 0 ]
