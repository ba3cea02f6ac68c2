#!/usr/bin/env bash
# A coupled run of pluvanvzo on the example with its unsaturated zone: a
# script plays an outside groundwater model that hands the model a table
# ("GWTableExtern") at every step, falling by 0.2 m a step below a start
# 1.5 m under the surface. The model moves its columns to the table (the
# "Balance" of the drained water is negative), sets the baseflow to 0 and
# keeps it there in its steps (no baseflow law with an external table).
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
echo 1 > MpiSpeedFactor.dat
STEPS=3
sed -e 's|^topo_index.asc .*|topo_index.asc  topographic_faktor  1  statfile = topo_zones.stat statcode = 2001|' \
  -e 's/^3        end day/1        end day/' -e 's/^23       end hour/2        end hour/' \
  -e '/^\[groundwater_flow\]/{n;s/^1 /0 /}' "$EXAMPLE" > control.txt
grep -q '^2        end hour' control.txt || fail "the example's model time has changed"
# The table comes from the outside model instead of the groundwater model.
grep -A1 '^\[groundwater_flow\]' control.txt | grep -q '^0 ' || fail "the groundwater model is still on"
cat >> control.txt <<SECTIONS

[ExternalCoupling]
1            coupled
peer.sem     semaphore file of the outside model
1000         processor-clock ticks between two looks for it
I            exchange every step
60           time step of the outside model (minutes)
1            grids to read
ext_gw.asc GWTableExtern 0 0
2            grids to write
balance_sum.asc Balance Sum
baseflow_sum.asc baseflow Sum
1            statistics to write
topo_zones.txt topographic_faktor Sum
model.sem    semaphore file of this model
ready        its content
SECTIONS

nodata=$(awk 'tolower($1) == "nodata_value" { print $2 }' zones.asc)
# Values of a grid file on the domain cells of the zone grid, one a line.
domain_values() {
  awk -v nd="$nodata" 'NR == FNR { if (FNR > 6) for (i = 1; i <= NF; i++) z[FNR, i] = $i; next }
    FNR > 6 { for (i = 1; i <= NF; i++) if (z[FNR, i] != nd) print $i }' zones.asc "$1"
}
peer() {
  for k in $(seq 1 $STEPS); do
    awk -v nd="$nodata" -v k="$k" 'NR == FNR { if (FNR > 6) for (i = 1; i <= NF; i++) z[FNR, i] = $i; next }
      FNR <= 6 { print; next }
      { for (i = 1; i <= NF; i++) $i = z[FNR, i] == nd ? nd : $i - 1.3 - 0.2 * k; print }' \
      zones.asc dem.asc > ext_gw.tmp
    mv ext_gw.tmp ext_gw.asc
    echo "step $k" > peer.tmp && mv peer.tmp peer.sem
    while [ ! -e model.sem ]; do sleep 0.05; done
    # The columns drained towards the falling table; the baseflow stayed 0.
    [ -z "$(domain_values balance_sum.asc | awk '$1 > 0')" ] ||
      echo "FAIL: step $k: a cell gained water under a falling table"
    [ -n "$(domain_values balance_sum.asc | awk '$1 < 0')" ] ||
      echo "FAIL: step $k: no cell drained"
    [ "$(domain_values baseflow_sum.asc | sort -u)" = 0 ] ||
      echo "FAIL: step $k: baseflow $(domain_values baseflow_sum.asc | sort -u | head -3 | tr '\n' ' ')"
    rm -f model.sem
    echo "step $k done"
  done
}
peer > peer.out 2>&1 &
pid=$!
OMP_NUM_THREADS=2 "$ZO" control.txt > run.out 2>&1
rc=$?
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
expect_rc $rc 0 "coupled run with an external groundwater table"
if grep -q FAIL peer.out; then fail "$(grep FAIL peer.out | head -5)"; fi
[ "$(grep -c 'step .* done' peer.out)" = $STEPS ] || fail "outside model: $(tail -3 peer.out)"
expect_in run.out "reached end of simulation sucessfully"

if [ $failures -ne 0 ]; then tail -20 run.out; echo "$failures failure(s)"; exit 1; fi
echo "all external-table checks passed"
