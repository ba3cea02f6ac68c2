#!/usr/bin/env bash
# The whole-run benchmark: a synthetic catchment of N x N cells of 100 m
# (four sub-basins with their own routing descriptions, rough terrain, three
# land uses and three soils of ten layers, the example's five stations of
# hourly data moved into it) with every module of the example switched on,
# run by pluvanvzo for 24 hourly steps on the given process and thread
# counts. Prints for each run the steps' cell-steps per second per core (the
# set-up apart), the set-up time, the peak memory per cell and each
# module's share of the steps, as the run's log gives them.
#
# Usage: tools/bench_wholerun.sh [-n cells per side (1000)] [-p processes,...
#        (1)] [-t threads,... (1)] [-r repeats (1)] [-b pluvanvzo] [-d work
#        directory]
# Lists of counts run every combination, e.g. -p 1,2,4 -t 1. The programs
# come from the build of tools/run_example.sh unless -b names another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=1000 processes=1 threads=1 repeats=1
program="$root/build/pluvanvzo" work=""
while getopts "n:p:t:r:b:d:" option; do
  case $option in
    n) n=$OPTARG ;;
    p) processes=$OPTARG ;;
    t) threads=$OPTARG ;;
    r) repeats=$OPTARG ;;
    b) program=$OPTARG ;;
    d) work=$OPTARG ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program $program: build it first (tools/run_example.sh)" >&2; exit 2; }
work=${work:-$root/build/bench-wholerun-$n}
example="$root/examples/minimal"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The catchment's grids and routing descriptions.
${CXX:-g++} -O2 -std=c++20 -o "$work/make_catchment" "$root/tools/bench_wholerun_catchment.cpp"
cells=$("$work/make_catchment" "$n" "$work")
cp "$example/inflow_upstream.dat" "$work/"
# The example's stations, moved from its 2.4 x 3 km into the n x n cells.
for file in "$example"/stations_*.dat; do
  awk -v n="$n" 'NR == 3 || NR == 4 {
      printf "%s %s %s %s", $1, $2, $3, $4
      for (i = 5; i <= NF; ++i)
        printf " %.0f", NR == 3 ? 462000 + ($i - 462000) / 2400 * n * 100 \
                                : 5258000 + ($i - 5258000) / 3000 * n * 100
      print ""; next }
    { print }' "$file" > "$work/$(basename "$file")"
done

# The example's control file: a wet day (17 January, 24 steps), stations in
# reach of every cell, the control points in the middle, the catchment's
# routing, and a third land use and soil.
middle=$((n / 2))
awk -v middle="$middle" -v routing="$work/routing.txt" '
  /^1        start day/ { print "17       start day"; next }
  /^3        end day/ { print "17       end day"; next }
  /^20000    search radius/ { print "1000000  search radius in m"; next }
  /^12 10 / { sub(/^12 10/, middle " " middle) }
  /^2        number of land-use classes/ { print "3        number of land-use classes"; next }
  /^2        number of soil types/ { print "3        number of soil types"; next }
  /^2 forest/ { landuse = 1 }
  /^2 sandy_loam/ { soil = 1 }
  /^}/ && landuse {
    print
    print "3 arable method = VariableDayCount {"
    print "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;"
    print "  SoilTillage = 100 290;  SR_ResidCovrg = 0.05 0.2 0.05;"
    print "  JulDays = 1 200 366;"
    print "  Albedo = 0.2 0.18 0.2;  rsc = 90 60 90;  LAI = 0.5 4 0.5;"
    print "  Z0 = 0.01 0.15 0.01;  VCF = 0.3 0.9 0.3;  RootDepth = 0.1 0.6 0.1;"
    print "  AltDep = 0 0.05 0;"
    print "}"
    landuse = 0; next }
  /^}/ && soil {
    print
    print "3 silt_loam {"
    print "  method = MultipleHorizons;"
    print "  layers = 1 1 1 1 1 1 1 1 1 1;"
    print "  thickness = 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5;"
    print "  ksat = 1.25e-6; theta_sat = 0.45; theta_res = 0.067; alpha = 2.0; Par_n = 1.41;"
    print "  GrainSizeDist = 0.2 0.65 0.15 0 0 0 0;"
    print "}"
    soil = 0; next }
  /^TG 14/ { while ((getline line < routing) > 0) print line; skip = 1; next }
  /^END of the routing/ { skip = 0 }
  !skip { print }' "$example/control.txt" > "$work/control.txt"
for key in "17       start day" "17       end day" "1000000  search radius" \
           "3 arable" "3 silt_loam" "$middle $middle "; do
  grep -q "^$key" "$work/control.txt" || { echo "the example's control file changed: no '$key'" >&2; exit 1; }
done

echo "catchment: $n x $n cells, $cells in the catchment; 24 hourly steps; program $program"
mpirun_cmd=(mpirun --allow-run-as-root --oversubscribe --bind-to none)
IFS=, read -r -a process_list <<< "$processes"
IFS=, read -r -a thread_list <<< "$threads"
for p in "${process_list[@]}"; do
  for t in "${thread_list[@]}"; do
    for ((repeat = 1; repeat <= repeats; ++repeat)); do
      run="$work/run-p$p-t$t"
      rm -rf "$run" && mkdir -p "$run"
      cp "$work"/*.asc "$work"/*.dat "$work/control.txt" "$run/"
      # Equal speeds: the strips share the cells out evenly, without the
      # timed start-up measurement of each process.
      echo 1 > "$run/MpiSpeedFactor.dat"
      status=0
      (cd "$run" && OMP_NUM_THREADS=$t "${mpirun_cmd[@]}" -x OMP_NUM_THREADS -np "$p" \
         "$program" control.txt -diagfile:bench.xml > run.out 2>&1) || status=$?
      if [ $status -ne 0 ] || ! grep -q '"time steps: ' "$run/bench_0.xml"; then
        echo "the run on $p processes and $t threads failed (exit code $status): see $run" >&2
        tail -5 "$run/run.out" >&2
        exit 1
      fi
      awk -v p="$p" -v t="$t" -v cells="$cells" -v n="$n" '
        # The log file holds the entries without their level prefix.
        /"module time of / {
          line = $0
          sub(/.*"module time of /, "", line)
          name = line; sub(/: [0-9.]+ s in .*/, "", name)
          share = line; sub(/.* steps, /, "", share); sub(/ %.*/, "", share)
          iterations = ""
          if (line ~ /iterations per column/) {
            iterations = line; sub(/.*internal step: /, "", iterations); sub(/[^0-9.].*/, "", iterations)
            iterations = ", " iterations " solver iterations per column and internal step"
          }
          shares[++count] = sprintf("  %5.1f %%  %s%s", share, name, iterations)
        }
        /"time steps: / {
          line = $0; sub(/.*"time steps: /, "", line)
          split(line, w, " ")
          steps = w[1]; seconds = w[3]; setup = w[8]; memory = w[12]
        }
        END {
          rate = cells * steps / seconds / (p * t)
          printf "%d processes x %d threads: %.0f cell-steps per second per core (steps %.2f s), set-up %.2f s, peak memory %.0f bytes per cell (%.0f per catchment cell, %.0f MB)\n", \
                 p, t, rate, seconds, setup, memory * 1048576 / (n * n), memory * 1048576 / cells, memory
          for (i = 1; i <= count; ++i) print shares[i]
        }' "$run/bench_0.xml"
    done
  done
done
