#!/usr/bin/env bash
# Whole runs of pluvanvzo on the example with its routing, where every
# sub-basin has a routing description of its own (the headwaters 13 and 14
# without channels): the outlet carries the inflow from upstream and the
# runoff of the unsaturated zone from the first step on; the start-up fills
# the channels; the routed outputs and the routing's state file are the
# same on 1, 2 and 3 processes, also with a flood over the banks of the
# inflow's channel; the routed volume of a run closes; a
# mistyped line inside the descriptions stops every process with 41, and a
# sub-basin that no description routes gets one WARNING; an inflow file
# whose dates do not follow the model time, or that ends too early, stops the
# run with its error; a state file that cannot be written is a WARNING of the
# routing, and the unsaturated zone, which writes its section into the same
# file, ends the run with 64 once its model end is done.
set -u
ZO=$1
EXAMPLE=$2
source "$(dirname "$0")/../app/minimal_run.sh"  # fail, expect_in, expect_rc, MPIRUN
enter_example "$EXAMPLE"
# The routing's own water: irrigation, which takes from the rivers, is off.
sed -i '/^\[irrigation\]/{n;s/^1 .*/0        irrigation switched off/}' control.txt
grep -A1 '^\[irrigation\]' control.txt | grep -q '^0 ' || fail "the example's irrigation is still on"
# One day of the example's model time keeps the runs short.
end_example_at control.txt 1
grep -q '^1        switched on' control.txt || fail "the example does not switch the routing on"

for np in 1 $(mpi_counts); do
  run_dir "np$np"
  (cd "np$np" && $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "example with routing, $np processes"
done

cd np1
out=run.out
expect_in $out "reached end of simulation sucessfully"
! grep -qF "hands zero runoff" $out || fail "a WARNING of zero runoff is still logged"
expect_in $out "checking connection of internal inflows and abstractions"
# Passes: per element the slowest travel time at qmin (first table row,
# whole hours), summed; at least one.
t() { awk 'f && NF > 10 { print int($10); exit } /^---/ { n++; if (n == 3) f = 1 }' "$1"; }
upper=$(t wq_table.004)
outlet=$(for f in wq_table.002 wq_table.003 wq_tabZL.001; do t $f; done | sort -n | tail -1)
passes=$((upper + outlet))
[ $passes -ge 1 ] || passes=1
expect_in $out "routing the initialization discharges ($passes times)"
# The routing writes its section into the state file that the unsaturated
# zone names, with the rank of process 0 appended.
head -n 1 unsatzon_state_0 | grep -qx '\[routing_model\]' ||
  fail "unsatzon_state_0: $(head -c 200 unsatzon_state_0)"
grep -q "(number of reservoirs)" unsatzon_state_0 || fail "unsatzon_state_0 holds no element"
[ "$(grep -c '(routing subbasin with tributaries' unsatzon_state_0)" = 4 ] ||
  fail "unsatzon_state_0 does not hold the four elements"

# The routed discharge in m3/s, every sub-basin every step: the outlet (11,
# the first column) carries more than the 0.35 m3/s from upstream from the
# first step, and every sub-basin carries the runoff of its soils.
[ "$(awk 'NR > 3' routed.stat | wc -l)" = 24 ] || fail "routed.stat: $(wc -l < routed.stat) lines"
awk 'NR > 3 { if (!($5 > 0.35 && $6 > 0 && $7 > 0 && $8 > 0)) bad = 1 }
     END { exit bad }' routed.stat || fail "routed.stat: $(sed -n 4p routed.stat)"
cd ..

# Only rank 0 routes, its start-up fill from the set-up runoff of the whole
# sub-basins, summed exactly: the routed outputs and the routing's state
# do not depend on the processes.
for np in $(mpi_counts); do
  for f in np1/routed.stat np1/wq_tab*; do
    cmp -s "$f" "np$np/$(basename "$f")" || fail "$(basename "$f") differs between 1 and $np processes"
  done
  # The state file of process 0, the routing's section first.
  cmp -s np1/unsatzon_state_0 "np$np/unsatzon_state_0" ||
    fail "unsatzon_state_0 differs between 1 and $np processes"
done

# A flood from upstream that leaves the banks of the inflow's channel, an
# 8 km channel with flood plains slower than its main channel (0.3 m3/s
# rising to 8 m3/s at 8 h and falling slowly; tables from 20 l/s/km2, so
# that it is cut into few sub-channels and the flood reaches the outlet
# within the day): the routed outputs and the state file, which keeps the
# flood plains' part of the outflow, are the same on 1, 2 and 3 processes.
zl='  ZL 1 (modus = extern inflow_upstream.dat 1 5,'
channel='kh=2, kv=6, b=5, bv=40, d=0.6, M=30, Mv=12, I=0.0005, L=8000, A=25)'
sed "s/^$zl .*/$zl $channel/; s/^1.0 5000.0 20 1 /20.0 2000.0 20 1 /" control.txt > flood.txt
grep -q "kv=6, b=5, bv=40, d=0.6" flood.txt && grep -q "^20.0 2000.0 20 1 " flood.txt ||
  fail "the example's inflow channel or tables were not found"
for np in 1 $(mpi_counts); do
  run_dir "flood$np" flood.txt
  (cd "flood$np" && mv flood.txt control.txt &&
    awk '$1 == 2004 && $2 == 1 && $3 == 1 {
           x = $4 / 8; $5 = sprintf("%.3f", 0.3 + 7.7 * (x * exp(1 - x)) ^ 3) } { print }' \
      inflow_upstream.dat > flood.dat && mv flood.dat inflow_upstream.dat &&
    $MPIRUN -np $np "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "a flood over the banks of the inflow's channel, $np processes"
done
grep -q "^2004 01 01 08 8.000" flood1/inflow_upstream.dat || fail "the flood was not written"
# At the end the flood plains still give a good part of the outflow.
awk '/external inflow\)/ && /\(inflow channel\)/ {
       for (i = 2; i <= NF; i++) if ($i ~ /^\(qvzuq\[subchannel/ && $(i - 1) > 0.1) found = 1 }
     END { exit !found }' flood1/unsatzon_state_0 ||
  fail "flood1/unsatzon_state_0: no flood plain carries water"
for np in $(mpi_counts); do
  for f in routed.stat unsatzon_state_0; do
    cmp -s "flood1/$f" "flood$np/$f" || fail "a flood: $f differs between 1 and $np processes"
  done
done

# Water the channels hold at the end of a run, in mm km2, from the run's
# state file: in each channel the positions of its translation line still
# to leave and the content c q / (1 - c) of its linear storage (out = c out'
# + (1 - c) in, c = exp(-1/kh)). Tables of a single row only: one
# sub-channel, no flood-plain share; and one sub-interval.
channel_water() {  # <run directory>
  (cd "$1" && awk -v area="$(zone_area zones.asc)" '
    function fail(what) { print "channel_water: " what > "/dev/stderr"; bad = 1 }
    function label(file, key,   line, v) {  # a value of a table file
      while ((getline line < file) > 0)
        if (index(line, key) == 1) { v = line; sub(/^[^:]*: */, "", v); close(file); return v + 0 }
      close(file); fail(file " lacks " key)
    }
    function add(file, km2,   c, held, j) {
      if (qv != 0) fail(file ": a flood-plain share")
      c = exp(-1 / label(file, "storage constant mean channel"))
      for (j = 2; j <= lp + 0; j++) held += v[j]
      water += (held + c / (1 - c) * q) * km2
      mode = ""
    }
    FNR == 1 { part++ }
    # The routed statistic heads its columns with each sub-basin and the
    # share of the zone grid upstream of its outlet.
    part == 1 && FNR == 1 { for (i = 5; i <= NF; i++) if ($i ~ /^"/) n++ }
    part == 1 && FNR == 3 { for (i = 1; i <= n; i++) share[i] = $(4 + i) }
    part == 2 && /^\[unsatzon_model\]/ { part = 3 }
    part != 2 { next }
    mode == "zl" && !/^[-+0-9.eE ]*$/ {
      add(sprintf("wq_tabZL.%03d", x - n), label(sprintf("wq_tabZL.%03d", x - n), "catchment area"))
    }
    /\[subchannel 2\]/ { fail("more than one sub-channel") }
    $1 == 0 && /tributary subbasin\)/ { mode = "ol"; x = $2; nv = 0; next }
    $1 == 0 && /external inflow\)/ {
      mode = "zl"; x = $2; nv = 0
      for (i = 2; i <= NF; i++) {
        if ($i == "(Qaus[subchannel") q = $(i - 1)
        if ($i == "(qvzuq[subchannel") qv = $(i - 1)
        if ($i == "(lastPosition[subchannel") lp = $(i - 1)
      }
      next
    }
    mode != "" && /^[-+0-9.eE ]*$/ { for (i = 1; i <= NF; i++) v[++nv] = $i; next }
    mode == "ol" && /\.Qaus\[/ { if ($2 !~ /^\(/) fail("more than one sub-interval"); q = $1; next }
    mode == "ol" && /\.qvzuq\[/ { qv = $1; lp = $(NF - 1); add(sprintf("wq_table.%03d", x), share[x] * area) }
    END { if (bad) exit 1; printf "%.17g\n", water }
  ' routed.stat unsatzon_state_0)
}
# Area of a zone grid in km2.
zone_area() {  # <zone grid>
  awk 'tolower($1) == "cellsize" { s = $2 } tolower($1) == "nodata_value" { nd = $2 }
       $1 ~ /^-?[0-9]/ { for (i = 1; i <= NF; i++) if ($i != nd) c++ }
       END { printf "%.17g\n", c * s * s / 1e6 }' "$1"
}

# The routed volume of a whole run. With the smallest and the largest
# specific discharge of the tables equal, every channel keeps the one row of
# its table: its delay and storage constants do not move with the flow, and
# the channels neither make nor lose water (a delay that moves fills or
# drops positions of a translation line). A run of the first step and one
# of the day: from the second step on, the runoff of the sub-basins
# (qg.stat) and the inflow from upstream equal what left the outlet 11
# (routed.stat) plus what the channels gained, which the state files give
# with every digit. The statistics print 6 or 7 digits.
for hour in 0 23; do
  run_dir "volume$hour"
  (cd "volume$hour" &&
    sed -i "s/^1.0 5000.0 20 1 /50.0 50.0 20 1 /; s/^23       end hour/$(printf '%-9s' $hour)end hour/" control.txt &&
    grep -q "^50.0 50.0 20 1 " control.txt && grep -q "^$hour *end hour" control.txt &&
    "$ZO" control.txt > run.out 2>&1)
  expect_rc $? 0 "the example with tables of one row to hour $hour"
done
if first=$(channel_water volume0) && last=$(channel_water volume23); then
  (cd volume23 && awk -v first="$first" -v last="$last" -v area="$(zone_area zones.asc)" '
    FNR == 1 { part++ }
    part <= 2 && FNR == 3 { for (i = 5; i <= NF; i++) share[part, i] = $i }
    part == 1 && FNR > 3 && $4 >= 1 { for (i = 5; i < NF; i++) into += $i * share[1, i] * area }
    part == 2 && FNR > 3 && $4 >= 1 { out += 3.6 * $5 }
    part == 3 && $1 == 2004 && $2 == 1 && $3 == 1 && $4 >= 1 { into += 3.6 * $5 }
    END {
      d = into - out - (last - first); if (d < 0) d = -d
      if (!(into > 10) || d > 1e-5 * into) {
        printf "in %.9g, out %.9g, channels %.9g -> %.9g\n", into, out, first, last; exit 1 }
    }' qg.stat routed.stat inflow_upstream.dat) || fail "the routed volume of the run does not close"
else
  fail "the channels' water was not found in the state files"
fi

# A mistyped keyword inside the descriptions ends them early: the set-up
# stops on every process; a sub-basin that no description routes is
# warned of once. One step of model time.
run_dir mistyped && cd mistyped
sed -i "s/^23       end hour/0        end hour/" control.txt
sed 's/^  OL 14 (/  RL 14 (/' control.txt > typo.txt
sed '/^TG 13 /d; /^  OL 13 /d' control.txt > cut.txt
grep -q "^  RL 14 (" typo.txt && ! grep -q "^TG 13 \|^  OL 13 " cut.txt ||
  fail "the descriptions were not changed"
for np in 1 2; do
  $MPIRUN -np $np "$ZO" typo.txt > typo$np.out 2>&1
  expect_rc $? 41 "a mistyped keyword, $np processes"
  expect_in typo$np.out "line 4 of the routing descriptions,"
  expect_in typo$np.out 'begins with "RL", none of the keywords TG, OL, SUMTRIB, ZL, AL and SP'
  $MPIRUN -np $np "$ZO" cut.txt > cut$np.out 2>&1
  expect_rc $? 0 "sub-basin 13 without a description, $np processes"
  [ "$(grep -c 'subbasin 13 is routed by no routing description' cut$np.out)" = 1 ] ||
    fail "cut$np.out: not one WARNING for sub-basin 13"
done
cd ..
! grep -q "is routed by no routing description" np1/run.out ||
  fail "np1/run.out: a WARNING of an unrouted sub-basin"

# Inflow rows that do not follow the model time, and a file that ends early.
run_dir errors && cd errors
sed -i 's/^2004 01 01 05 0.350/2004 01 01 06 0.350/' inflow_upstream.dat
"$ZO" control.txt > date.out 2>&1; expect_rc $? 36 "an inflow row with another date"
expect_in date.out "error comparing dates in inflow_upstream.dat:"
expect_in date.out "should be: 2004.1.1, 5. h."
head -n 12 ../inflow_upstream.dat > inflow_upstream.dat  # 2 header lines, 0..9 h
"$ZO" control.txt > end.out 2>&1; expect_rc $? 39 "an inflow table that ends early"
expect_in end.out "reached end of file!"
cd ..

# A state file that cannot be written: the routing's WARNING, then the
# unsaturated zone's FATAL entry, and 64 after the model end.
run_dir unwritable && cd unwritable
mkdir unsatzon_state_0
"$ZO" control.txt > run.out 2>&1; expect_rc $? 64 "a state file that cannot be written"
expect_in run.out "couldn´t open file \"./unsatzon_state_0\""
expect_in run.out "reached end of simulation sucessfully"
expect_in run.out "error opening storage content file ./unsatzon_state_0"
expect_in modell_0.log "mean soil water content for all cells at model-end"
cd ..

[ $failures = 0 ] && echo "all routing run checks passed"
