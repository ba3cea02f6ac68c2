#!/usr/bin/env bash
# Plays the outside model of a coupled run for a number of coupling periods:
# writes its grid and its semaphore file, waits for the model's semaphore
# file, and checks what the model wrote for the period. Every check that
# fails is a line "FAIL: ..." on standard output.
# Arguments: zone grid (for the header and the domain), number of periods;
# STEPS (default 1) is the number of model steps in each period.
set -u
ZONES=$1
PERIODS=$2
STEPS=${STEPS:-1}
fail() { echo "FAIL: period $k: $*"; }
nodata=$(awk 'tolower($1) == "nodata_value" { print $2 }' "$ZONES")
# Values of a grid file on the domain cells of the zone grid, one a line.
domain_values() {
  awk -v nd="$nodata" 'NR == FNR { if (FNR > 6) for (i = 1; i <= NF; i++) z[FNR, i] = $i; next }
    FNR > 6 { for (i = 1; i <= NF; i++) if (z[FNR, i] != nd) print $i }' "$ZONES" "$1"
}
total=0
for k in $(seq 1 "$PERIODS"); do
  # The grid first, then the semaphore: each appears whole under its name.
  awk -v nd="$nodata" -v k="$k" 'NR <= 6 { print; next }
    { for (i = 1; i <= NF; i++) if ($i != nd) $i = k; print }' "$ZONES" > ext_topo.tmp
  mv ext_topo.tmp ext_topo.asc
  echo "period $k" > peer.tmp && mv peer.tmp peer.sem
  while [ ! -e model.sem ]; do sleep 0.05; done
  sum=$((STEPS * k))
  total=$((total + sum))
  [ "$(cat model.sem)" = ready ] || fail "model.sem holds: $(cat model.sem)"
  [ ! -e ext_topo.asc ] || fail "the model left ext_topo.asc (rename code 0 deletes it)"
  [ ! -e peer.sem ] || fail "the model left peer.sem"
  # The model read the grid and kept it through the period: its sum over
  # the period is STEPS * k, the total over the run STEPS * (1 + ... + k),
  # and the sum of each zone's mean STEPS * k.
  [ "$(domain_values topo_sum.asc | sort -u)" = "$sum" ] ||
    fail "topo_sum.asc: $(domain_values topo_sum.asc | sort -u | tr '\n' ' ')"
  [ "$(domain_values topo_total.asc | sort -u)" = "$total" ] ||
    fail "topo_total.asc: $(domain_values topo_total.asc | sort -u | tr '\n' ' ')"
  head -1 topo_zones.txt | grep -q '^topographic_faktor_submodel:(default); 4 zones$' ||
    fail "header of topo_zones.txt: $(head -1 topo_zones.txt)"
  [ "$(tail -n +2 topo_zones.txt | cut -f1 | tr '\n' ' ')" = "11 12 13 14 " ] ||
    fail "zones of topo_zones.txt: $(tail -n +2 topo_zones.txt | cut -f1 | tr '\n' ' ')"
  [ "$(tail -n +2 topo_zones.txt | cut -f2 | sort -u)" = "$sum" ] ||
    fail "values of topo_zones.txt: $(tail -n +2 topo_zones.txt | cut -f2 | tr '\n' ' ')"
  rm -f model.sem
  echo "period $k done"
done
