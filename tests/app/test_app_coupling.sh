#!/usr/bin/env bash
# A coupled run of pluvanvzo on the example: a script plays the outside
# model. Each spin-up pass of the example (one step: the example has no
# meteorological data yet) is one coupling period, in which the model waits
# for the outside model's semaphore file, reads its grid, and writes a grid
# sum, a running total, a zone statistic and its own semaphore file.
set -u
ZO=$1
EXAMPLE=$2
PEER=$(dirname "$0")/coupling_peer.sh
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
# The outside model is done once the model has ended; one that still waits
# after a failed run is stopped.
stop_peer() {
  for _ in $(seq 50); do kill -0 "$peer" 2>/dev/null || break; sleep 0.1; done
  kill "$peer" 2>/dev/null
  wait "$peer" 2>/dev/null
}

cp "$(dirname "$EXAMPLE")"/*.asc "$(dirname "$EXAMPLE")"/*.dat .
PERIODS=3
# One step of model time, so that each spin-up pass is one coupling period.
sed -e 's|^topo_index.asc .*|topo_index.asc  topographic_faktor  1  statfile = topo_zones.stat statcode = 2001|' \
  -e 's|^23       end hour|0        end hour|' -e 's|^3        end day|1        end day|' \
  "$EXAMPLE" |
  # The routing's inflow file follows the model time once, not every pass:
  # the unsaturated zone is off, and with it the routing.
  awk 'on { print "0"; on = 0; next } /^\[unsatzon_model\]/ { on = 1 } { print }' > control.txt
grep -q '^0        end hour' control.txt && grep -q '^1        end day' control.txt ||
  fail "the example's model time has changed: one step could not be set"
cat >> control.txt <<SECTIONS

[SpinUp]
1            spin-up on: the model time is run $PERIODS times
0
$PERIODS     passes (nothing but blanks between these two numbers)
1            classification grids
topographic_faktor 100 linear

[ExternalCoupling]
1            coupled
peer.sem     semaphore file of the outside model
1000         processor-clock ticks between two looks for it
I            exchange every step
60           time step of the outside model (minutes)
1            grids to read
ext_topo.asc topographic_faktor 0 0
2            grids to write
topo_sum.asc topographic_faktor Sum
topo_total.asc topographic_faktor SumTotal
1            statistics to write
topo_zones.txt topographic_faktor Sum
model.sem    semaphore file of this model
ready        its content
SECTIONS

bash "$PEER" zones.asc $PERIODS > peer.out 2>&1 &
peer=$!
"$ZO" control.txt > run.out 2>&1
rc=$?
stop_peer
[ $rc = 0 ] || fail "coupled run: exit code $rc"
if grep -q FAIL peer.out; then fail "outside model: $(grep FAIL peer.out | head -5)"; fi
[ "$(grep -c 'period .* done' peer.out)" = $PERIODS ] || fail "outside model: $(tail -3 peer.out)"
[ "$(grep -c 'waiting for external synchronisation file peer.sem...found it!' run.out)" = $PERIODS ] ||
  fail "the model did not wait $PERIODS times"
expect_in run.out "reached end of simulation sucessfully"

# A statistics file that cannot be written stops the run before the model
# announces its results.
sed 's|^topo_zones.txt |missing/topo_zones.txt |; s|^3     passes|1     passes|' control.txt > unwritable.txt
bash "$PEER" zones.asc 1 > peer2.out 2>&1 &
peer=$!
"$ZO" unwritable.txt > unwritable.out 2>&1
rc=$?
[ $rc = 26 ] || fail "unwritable statistics file: exit code $rc, expected 26"
expect_in unwritable.out "error creating ./missing/topo_zones.txt"
[ ! -e model.sem ] || fail "model.sem announced data that were not written"
stop_peer

if [ $failures -ne 0 ]; then cat run.out | tail -20; echo "$failures failure(s)"; exit 1; fi
echo "all coupling checks passed"
