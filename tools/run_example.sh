#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the example catchment
# with pluvanvzo on two MPI processes, then with pluvanvcz (conceptual soil
# model) in a directory of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install_deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPLUVAN_TESTS=OFF > /dev/null
cmake --build "$root/build" -j"$(nproc)"
run="$root/build/example-run"
rm -rf "$run" && mkdir -p "$run" && cp -r "$root/examples/minimal/." "$run/"
cd "$run"
status=0
mpirun --allow-run-as-root --oversubscribe -np 2 "$root/build/pluvanvzo" control.txt \
  -diagfile:example.xml || status=$?
echo
echo "exit code: $status"
echo "daily mean temperature of each sub-basin ($run/temperature.stat):"
cat temperature.stat
echo
echo "daily precipitation of each sub-basin ($run/precipitation.stat):"
cat precipitation.stat
echo
echo "total runoff of each sub-basin after the surface routing, mm per hour ($run/sr_qg.stat):"
cat sr_qg.stat
echo
echo "routed discharge at the outlet 11, m3/s ($run/routed.stat):"
awk 'NR > 3 { print $1, $2, $3, $4, $5 }' routed.stat
echo
echo "diagnostics: $run/example_0.xml"

cz="$root/build/example-run-cz"
rm -rf "$cz" && mkdir -p "$cz" && cp -r "$root/examples/minimal/." "$cz/"
cd "$cz"
cz_status=0
"$root/build/pluvanvcz" control_cz.txt -diagfile:example_cz.xml > console.txt || cz_status=$?
echo
echo "pluvanvcz exit code: $cz_status"
echo "total runoff of the soil model, mm per step ($cz/qg.stat):"
cat qg.stat
echo
echo "routed discharge at the outlet 11, m3/s ($cz/routed.stat):"
awk 'NR > 3 { print $1, $2, $3, $4, $5 }' routed.stat
echo
echo "diagnostics: $cz/example_cz.xml"
[ $status -ne 0 ] && exit $status
exit $cz_status
