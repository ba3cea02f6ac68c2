#!/usr/bin/env bash
# The water balance of the catchment in whole runs of the example with soil
# heat and the layered snow cover, over the eight hours of wet snow and rain
# around the melting point from noon on 17 January: with the degree-day snow
# model and ponding, and with the energy balance (method 5) without ponding,
# on 1, 2 and 3 processes. The glacier is left out (its ice is no storage of
# the soil).
# Every step, summed over the catchment's cells:
#   precipitation = change of (soil water + water of the snow layers + pond
#                   + interception storage + water on the surface)
#                   + real evapotranspiration + direct flow + interflow
#                   + baseflow,
# to 1e-9 of the run's precipitation. The surface routing moves the water
# that does not infiltrate over the surface (the grid SurfStorSiltingUp,
# which the soil takes back in the next step) and leaves as direct flow only
# what reached the river cells. With the energy balance the snow
# evaporation that the snow step writes is the one in the step's grid and
# statistics: the real evapotranspiration of a cell is its interception,
# snow and soil evaporation and the transpiration, every step, and the
# statistic holds the sub-basins' means of the grid. The grids and stacks are
# written as binary doubles every step, and the runs of 2 and 3 processes
# write the same files as those of 1 (the surface water among them, where
# strip boundaries lie inside rows).
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"

awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i > 0) $i = 0 } { print }' ice_firn.asc > ice_free.asc
sed -i 's/^ice_firn.asc  ice_firn/ice_free.asc  ice_firn/; s/^0.02     initial Qice_els/0.0      initial Qice_els/
        s/^WriteAsciiGrids = 1/WriteAsciiGrids = 0/; s/^WriteDoubleGrids = 0/WriteDoubleGrids = 1/
        s/^0        ponding: off/1        ponding: on/
        s/^\(SurfStorSiltingUp .*\)writecode = 3;/\1writecode = 2;/' control.txt
# One standard grid more (the pond below). The aquifers and the silting-up
# model keep water that the balance of the soil does not count: off.
grids=$(awk '/number of standard grids/ { print $1 + 1; exit }' control.txt)
sed -i "s/^[0-9]* *number of standard grids/$(printf '%-9s' "$grids")number of standard grids/
        /^\[\(groundwater_flow\|SiltingUpModel\)\]/{n;s/^1        switched on/0        switched off/}" control.txt
# Irrigation brings water from the rivers and the aquifers, which the soil's
# balance does not count.
sed -i '/^\[irrigation\]/{n;s/^1 .*/0        irrigation switched off/}' control.txt
[ "$(grep -A1 '^\[\(groundwater_flow\|SiltingUpModel\)\]' control.txt | grep -c '^0        switched off')" = 2 ] ||
  fail "the example's groundwater and silting-up switches were not found"
# A pond of at most 2 mm on every cell (m).
sed -i '/^albedo  *albedo  *fillcode/a maxpond  max_ponding_storage  fillcode = 0; readcode = 0; defaultValue = 0.002;' control.txt
# From 17 January 12 h to 19 h.
awk '/^\[model_time\]/ { print; getline; print "12       start hour"; getline; print "17       start day"
                         getline; print; getline; print; getline; print "19       end hour"
                         getline; print "17       end day"; next } { print }' control.txt > control.new &&
  mv control.new control.txt
# Every step: the precipitation, the fluxes and the storages.
awk '/^precipitation.asc   result grid/ || /^(real_transpiration|interception_storage)\.asc/ ||
     /^(theta|qd\.asc|qi\.asc|qb\.asc|pond\.asc) / { print; getline; print "2"; next } { print }' \
  control.txt > control.new && mv control.new control.txt
{ echo; heat_transfer_section; echo; layered_snow_sections 2 0; } >> control.txt
for pattern in "^$(printf '%-9s' "$grids")number of standard grids" "^maxpond" "^1        ponding: on" "^12       start hour" \
  "^WriteDoubleGrids = 1" "^SurfStorSiltingUp .*writecode = 2;"; do
  grep -q "$pattern" control.txt || fail "the example's control file did not take: $pattern"
done
# The energy balance (method 5) with the lines of its section.
awk '{ print } /^0        read the storages/ {
  print "snowtemp.asc"; print "0"; print "snowtemp.stat 0"; print "surftemp.asc"; print "0"; print "surftemp.stat 0"
  print "input.asc"; print "0"; print "input.stat 0"; print "mobile.asc"; print "0"; print "mobile.stat 0"
  print "deposition.asc"; print "0"; print "deposition.stat 0"
  print "55"; print "1"; print "30"; print "0.01"; print "1"; print "1"; print "1.0" }' control.txt |
  sed 's/^1        method: degree-day/5        method: energy balance/
       s/^1        ponding: on/0        ponding: off/
       s/^snow_evaporation.stat 0 .*/snow_evaporation.stat 2001/' |
  awk '/^(snow_evaporation|interception_evaporation|real_evaporation)\.asc/ { print; getline; print "2"; next }
       { print }' > energy.txt
grep -q "^5        method: energy balance" energy.txt || fail "the snow method was not found"
grep -q "^snow_evaporation.stat 2001" energy.txt || fail "the snow evaporation statistic was not found"
grep -q "^0        ponding: off" energy.txt || fail "ponding was not switched off"

# The real evapotranspiration of every cell and step is the sum of its
# parts, the snow evaporation of the step among them (negative where vapour
# condenses on the snow), and the snow
# evaporation statistic holds the sub-basins' means of its grid.
evaporation_parts() {  # <run directory>
  python3 - "$1" <<'PY'
import glob, os, sys
from array import array
os.chdir(sys.argv[1])
def grid(base, stamp):
    a = array('d')
    with open(base + '_' + stamp, 'rb') as f:
        a.frombytes(f.read())
    return a[12:]
zones = [float(x) for line in open('zones.asc').read().split('\n')[6:] for x in line.split()]
cells = [i for i, z in enumerate(zones) if z != -9999]
codes = sorted(set(zones[i] for i in cells))
stamps = sorted(f[len('snow_evaporation_'):] for f in glob.glob('snow_evaporation_2004*'))
rows = [line.split() for line in open('snow_evaporation.stat') if line[:4] == '2004']
failed = len(stamps) != 8 or len(rows) != 8
snow = worst = 0.0
for stamp, row in zip(stamps, rows):
    g = {b: grid(b, stamp) for b in ('real_transpiration', 'real_transpiration_Layer_1',
                                     'interception_evaporation', 'snow_evaporation', 'real_evaporation')}
    for i in cells:
        parts = (g['interception_evaporation'][i] + g['snow_evaporation'][i] + g['real_evaporation'][i]
                 + g['real_transpiration_Layer_1'][i])
        worst = max(worst, abs(g['real_transpiration'][i] - parts))
        snow += g['snow_evaporation'][i]
    for k, code in enumerate(codes):
        inside = [g['snow_evaporation'][i] for i in cells if zones[i] == code]
        if abs(float(row[4 + k]) - sum(inside) / len(inside)) > 1e-5:  # as printed
            print('FAIL: snow_evaporation.stat of', code, 'at', stamp, ':', row[4 + k], 'against', sum(inside) / len(inside))
            failed = True
print('snow evaporation %.6f mm, largest difference of the evapotranspiration parts %.3g' % (snow, worst))
if not worst <= 1e-12 or not abs(snow) > 0.1:
    print('FAIL: the real evapotranspiration is not the sum of its parts, or no vapour was exchanged')
    failed = True
sys.exit(1 if failed else 0)
PY
}

# The balance of every step from the binary files of one run.
balance() {  # <run directory> <1: ponding on, 0: off>
  python3 - "$1" "$2" <<'PY'
import glob, os, sys
from array import array
os.chdir(sys.argv[1])
def values(name):
    a = array('d')
    with open(name, 'rb') as f:
        a.frombytes(f.read())
    return a
zones = [float(x) for line in open('zones.asc').read().split('\n')[6:] for x in line.split()]
cells = [i for i, z in enumerate(zones) if z != -9999]
dz = [0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5]  # the soil table's layers
stamps = sorted(f[len('precipitation_'):] for f in glob.glob('precipitation_2004*'))
def grid(base, stamp):
    return values(base + '_' + stamp)[12:]
def stack(base, stamp):
    a = values(base + '_' + stamp)
    return a[12:], int(a[11]) + 1
def storage(stamp):
    theta, n = stack('thet', stamp)
    solid, m = stack('swes', stamp)
    liquid, _ = stack('swel', stamp)
    # Without ponding there is no pond grid.
    pond = grid('pond', stamp) if os.path.exists('pond_' + stamp) else [0.0] * len(zones)
    leaves = grid('interception_storage_Layer_1', stamp)
    surface = grid('SurfStorSiltingUp', stamp)
    total = snow = 0.0
    for i in cells:
        total += (sum(theta[i * n + k] * dz[k] * 1000.0 for k in range(1, n)) + pond[i] + leaves[i]
                  + surface[i])
        snow += sum(solid[i * m + l] + liquid[i * m + l] for l in range(1, m))
    return total + snow, snow, sum(pond[i] for i in cells), sum(surface[i] for i in cells)
def total(base, stamp):
    g = grid(base, stamp)
    return sum(g[i] for i in cells)
failed = False
if len(stamps) != 8:
    print('FAIL: %d steps written, not 8' % len(stamps)); failed = True
rain = residual = worst = snowPeak = pondPeak = surfacePeak = direct = 0.0
before = None
for stamp in stamps:
    stored, snow, pond, surface = storage(stamp)
    p = total('precipitation', stamp)
    out = sum(total(b, stamp) for b in ('real_transpiration', 'qd', 'qi', 'qb'))
    if before is not None:  # the first step has no start written: it opens the balance
        d = (stored - before) - (p - out)
        rain += p; residual += d; worst = max(worst, abs(d))
        snowPeak = max(snowPeak, snow); pondPeak = max(pondPeak, pond); direct += total('qd', stamp)
        surfacePeak = max(surfacePeak, surface)
    before = stored
print('precipitation %.6f mm, largest step residual %.3g, run residual %.3g, surface water at most %.6f mm'
      % (rain, worst, residual, surfacePeak))
if not worst <= 1e-9 * rain or not abs(residual) <= 1e-9 * rain:
    print('FAIL: the catchment water balance does not close'); failed = True
# The runs carry what the balance is about: snow in the layers, a pond where
# ponding is on (none where it is off), runoff.
ponding = sys.argv[2] == '1'
if not (snowPeak > 0.1 * rain and (pondPeak > 1.0 if ponding else pondPeak == 0.0)
        and direct > 0.01 * rain and surfacePeak > 1.0):
    print('FAIL: snow %g, pond %g, direct flow %g, surface water %g mm: the run does not show them'
          % (snowPeak, pondPeak, direct, surfacePeak))
    failed = True
sys.exit(1 if failed else 0)
PY
}

for case in degree_day:control.txt:1 energy_balance:energy.txt:0; do
  name=${case%%:*}; control=${case#*:}; ponding=${control#*:}; control=${control%:*}
  for np in 1 2 3; do
    dir=${name}_np$np
    run_dir "$dir" "$control"
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 $MPIRUN -np $np "$ZO" "$control" > run.out 2>&1)
    expect_rc $? 0 "$name on $np processes"
  done
  balance "${name}_np1" "$ponding" || fail "$name: the catchment water balance"
  [ "$name" = energy_balance ] && { evaporation_parts "${name}_np1" || fail "$name: the snow evaporation output"; }
  written=$(cd "${name}_np1" && ls ./*_2004* swes swel theta sr_*.stat unsatzon_state_0)
  [ -n "$written" ] || fail "$name: no outputs"
  for np in 2 3; do
    for f in $written; do
      cmp -s "${name}_np1/$f" "${name}_np$np/$f" || fail "$name: $f differs between 1 and $np processes"
    done
  done
done

[ $failures = 0 ] && echo "all balance run checks passed"
exit $failures
