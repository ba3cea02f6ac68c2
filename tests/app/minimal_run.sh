# Checks and the smallest run of both programs, shared by the entry scripts.
# Sourced: the caller counts failures in $failures and reports them.
MPIRUN=${PLUVAN_MPIRUN:-mpirun --allow-run-as-root --oversubscribe}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
expect_not_in() { ! grep -qF -- "$2" "$1" || fail "$1 holds: $2"; }
expect_rc() { [ "$1" = "$2" ] || fail "$3: exit code $1, expected $2"; }
well_formed() { xmllint --noout "$1" || fail "$1 is not well-formed XML"; }
# The process counts that whole runs compare with one process. The sanitizer
# build (PLUVAN_SANITIZED=1 in its test environment) runs 3 alone: its first,
# middle and last process take every role a process has in the strips (a
# neighbour on both sides or on one, the gathers to process 0), and those
# are what the sanitizers look at; the Release pass runs 2 as well, for the
# results of another split.
mpi_counts() { if [ "${PLUVAN_SANITIZED:-0}" = 1 ]; then echo 3; else echo 2 3; fi; }

# At exit: after a failure, the last lines of the consoles that tell of an
# error (a run that stopped where it should not has nothing else to show
# once the scratch directory is gone), then the directory is removed.
leave_work() {
  if [ "${failures:-0}" != 0 ]; then
    find "$work" -name '*.out' -size -2M -print0 | sort -z |
      while IFS= read -r -d '' out; do
        grep -qE 'FATAL|ORTE_ERROR|MPI_INIT|orte_init|Segmentation|Abort|rror' "$out" || continue
        echo "--- ${out#"$work"/} (last lines)"
        # A console need not end its last line.
        tail -n 12 "$out" | sed '$a\'
      done | head -n 400
  fi
  rm -rf "$work"
}

# Moves into a scratch directory, removed at exit, that holds the inputs of
# the example whose control file is given: that file as control.txt, the
# grids and the station files.
enter_example() {  # <control file of the example>
  work=$(mktemp -d)
  trap leave_work EXIT
  cd "$work" || exit 1
  cp "$1" control.txt
  cp "$(dirname "$1")"/*.asc "$(dirname "$1")"/*.dat .
}
# A directory of its own for one run of the example: its inputs, the control
# file, and equal process speeds (reproducible shares without the timed
# benchmark).
run_dir() {  # <directory> [<control file>, control.txt by default]
  mkdir -p "$1" && cp "${2:-control.txt}" ./*.asc ./*.dat "$1/" && echo 1 > "$1/MpiSpeedFactor.dat"
}
# Ends the example's model time (to 3 Jan 23 h) earlier: on the given day,
# at the given hour (23 h by default).
end_example_at() {  # <control file> <end day> [<end hour>]
  sed -i "s/^3        end day/$(printf '%-9s' "$2")end day/;
          s/^23       end hour/$(printf '%-9s' "${3:-23}")end hour/" "$1"
  grep -q "^$2 *end day" "$1" || fail "the example's end day was not found in $1"
}

# Every file the second half of a split run wrote against the run
# through's: a table (.stat, .txt) is its header and the run through's last
# lines, any other file the same bytes. Left out: the example's inputs
# (files of the working directory), the control file, the console and the
# logs, the run sums and means (.sum, .mit: they cover other periods) and
# the names that match the optional pattern. Few programs for hundreds of
# files: one checksum run per directory, one awk for the tables.
compare_second_half() {  # <run through> <second half> <what> [<pattern left out>]
  local f name others=() tables=()
  for f in "$2"/*; do
    name=${f##*/}
    [ -e "$name" ] && continue  # an input of the example
    case $name in control.txt* | run.out | *.xml | modell_*.log | *.sum | *.mit) continue ;; esac
    [ -n "${4:-}" ] && [[ $name == $4 ]] && continue
    [ -f "$1/$name" ] || { fail "$3: the run through wrote no $name"; continue; }
    case $name in
      *.stat | *.txt)
        # An empty table matches the run through's first 0 lines.
        [ -s "$f" ] || continue
        [ -s "$1/$name" ] || { fail "$3: the lines of $name differ"; continue; }
        tables+=("$name") ;;
      *) others+=("$name") ;;
    esac
  done
  if [ ${#others[@]} -gt 0 ]; then
    while read -r name; do fail "$3: $name differs"; done < <(
      paste -d ' ' <(cd "$2" && md5sum -- "${others[@]}") <(cd "$1" && md5sum -- "${others[@]}") |
        awk '$1 != $3 { print $2 }')
  fi
  [ ${#tables[@]} -gt 0 ] || return 0
  local pairs=()
  for name in "${tables[@]}"; do pairs+=("$2/$name" "$1/$name"); done
  while read -r name; do fail "$3: the lines of $name differ"; done < <(
    awk 'FNR == 1 { n++; file[n] = FILENAME }
         { text[n, FNR] = $0; count[n] = FNR
           if ($1 ~ /^[0-9][0-9][0-9][0-9]$/) { data[n]++; if (!(n in first)) first[n] = FNR } }
         END {
           for (i = 1; i < n; i += 2) {  # i the second half, i + 1 the run through
             w = i + 1
             header = (i in first) ? first[i] - 1 : count[i]
             k = 0
             for (j = 1; j <= header && j <= count[w]; j++) want[++k] = text[w, j]
             start = count[w] - data[i] + 1
             if (start < 1) start = 1
             for (j = start; data[i] > 0 && j <= count[w]; j++) want[++k] = text[w, j]
             same = k == count[i]
             for (j = 1; same && j <= k; j++) same = want[j] == text[i, j]
             if (!same) { sub(/.*\//, "", file[i]); print file[i] }
           }
         }' "${pairs[@]}")
}

# What a restart of the example reads: binary double grids, and the soil's
# start grids and stacks of read mode 1 written at the end of the run
# (code 3).
write_start_grids_at_end() {  # <control file>
  sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/' "$1"
  awk '
    /^\[unsatzon_model\]/ { in_section = 1 }
    /^\[/ && !/^\[unsatzon_model\]/ { in_section = 0 }
    in_section && code_next { print "3                    written at the end"; code_next = 0; next }
    in_section && /^(theta|hh|hgeo|gwstand\.asc|gwtheta\.asc|gwlevel\.asc|qb\.asc) / { code_next = 1 }
    { print }' "$1" > "$1.new" && mv "$1.new" "$1"
  [ "$(grep -c "^3                    written at the end" "$1")" = 7 ] ||
    fail "the example's grid lines were not found in $1"
}

# The unsaturated zone's heat transfer (implicit conduction, method 11) as
# the example's runs switch it on: a temperature point file, a thaw-depth
# table and the temperature stack and thaw-depth grid with the given write
# codes (written at the end by default).
heat_transfer_section() {  # [<thaw table code> <grid write code>]
  cat <<CTL
[heat_transfer]
1        switched on
11       method: implicit conduction
0
0
12       dTModLowBoundBase
-0.007   dTModLapseRate
800
1500
0.58
1e-10
0.5562
2.33
4187
1940
2090
334000
1000
1.22
0.5
60
1800
1
1
temper.txt
thaw.stat ${1:-2001}
temper
${2:-3}
thaw.asc
${2:-3}
CTL
}

# The layered snow cover of the example's runs (it needs the heat transfer):
# one snow type of three layers, the stacks under short names with the given
# write codes (those of the solid and liquid water, then of the others; the
# first for all by default).
layered_snow_sections() {  # [<water code> [<other code>]]
  local water=${1:-3} other=${2:-${1:-3}}
  cat <<CTL
[LayeredSnowModel]
1        switched on
1        method (read, not used)
0.5      dLayeredSnowMaxDensity (read, not used)
0.5      dLayeredSnowMaxDensity (read, not used)
-2       dTOffsetFreshSnow: fresh snow 2 K below the air
0.1      dDrainageDensitiySnow
0.1      dWaterHoldingCapacity
0.8      dSEeffectiveness
0.5      dSEeffectivenessSoil
swes
$water
swel
$water
CTL
  for name in tsnow thetasnow hsnow zsnow qsnow dzsnow rhosnow upper.asc; do printf '%s\n%s\n' "$name" "$other"; done
  cat <<'CTL'

[LayeredSnowProperties]
1        snow type
1 snow {
  method = MultipleHorizons;
  layers = 1 1 1;
  thickness = 0.05 0.05 0.1;
  ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 10; Par_n = 2;
  DryDensity = 200;
}
CTL
}

# Moves into a scratch directory, removed at exit, that holds the minimal run.
enter_minimal_run() {
  work=$(mktemp -d)
  trap leave_work EXIT
  cd "$work" || exit 1
  write_minimal_run
}

# Writes into the working directory the smallest control file whose set-up
# runs in both programs (run.ctl, every module off, no meteorology), its two
# grids, and equal
# process speeds: reproducible shares without the timed benchmark.
write_minimal_run() {
  echo 1 > MpiSpeedFactor.dat
  # The smallest control file whose set-up runs.
  cat > run.ctl <<'CTL'
[output_interval]
24
0
0
0

[output_list]
0
[coordinates]
47.5
8.5
15
0
[meteo_data_count]
0
[meteo_names]
[zone_grid]
zones.asc
[elevation_model]
dem.asc
[standard_grids]
0
[variable_grids]
0
[region_transition_distance]
1000
[model_time]
0
1
1
2004
24
31
12
2004
[radiation_correction]
0
60
[landuse_table]
0
[soil_table]
0
[irrigation]
0
60
[substance_transport]
0
[precipitation_correction]
0
0
1
0
1
0
[RegionalSuperposition]
0
60
[evapotranspiration]
0
60
[snow_model]
0
60
[interception_model]
0
60
[SiltingUpModel]
0
60
[unsatzon_model]
0
60
[SurfaceRoutingModel]
0
60
[groundwater_flow]
0
60
[routing_model]
0
60
[soil_model]
0
60
[infiltration_model]
0
60
CTL

  # Two sub-basins on 8 x 2 cells of 100 m, and their elevations.
  printf 'ncols 8\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n1 1 1 1 2 2 2 2\n-9999 1 1 2 2 2 2 2\n' > zones.asc
  printf 'ncols 8\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n510 508 506 505 504 503 502 500\n520 518 516 515 514 513 512 511\n' > dem.asc
}
