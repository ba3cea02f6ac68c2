#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a few seconds
# from a fixed seed, starting from the committed fixtures and the minimised
# inputs of earlier findings. Exit 77 (skipped) when clang++ is missing.
#   run_fuzzers.sh <build dir> [seconds per target]
# Fuzz longer by hand with a larger number; a finding is written as crash-*
# into the build dir: minimise it (-minimize_crash=1), fix the reader and keep
# the input under tests/framework/data/<gif|timeseries|grid|stack|control|stations>/regressions/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"
build=${1:?build directory}
seconds=${2:-5}
if ! command -v clang++ > /dev/null; then
  echo "clang++ not found: fuzzing skipped"
  exit 77
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build "$build" -j"$(nproc)" > /dev/null

run() {
  local target=$1
  shift
  local corpus="$build/corpus_$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if (cd "$build" && "./$target" -seed=1 -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 "$corpus" "$@") > "$build/$target.log" 2>&1; then
    echo "$target: $(grep -E '^Done' "$build/$target.log")"
  else
    tail -n 40 "$build/$target.log"
    return 1
  fi
}
status=0
run fuzz_gifreader -max_len=16384 -dict="$here/gif.dict" "$data/gif" "$data/gif/regressions" ||
  status=1
run fuzz_timeseriestable -max_len=4096 "$data/timeseries/seeds" "$data/timeseries/regressions" ||
  status=1
# The grid and stack files of the model objects.
run fuzz_gridfiles -max_len=16384 -dict="$here/grid.dict" "$data/grid/seeds" \
  "$data/grid/regressions" || status=1
run fuzz_stackfiles -max_len=16384 -dict="$here/grid.dict" "$data/stack/seeds" \
  "$data/stack/regressions" || status=1
run fuzz_controlfile -max_len=8192 -dict="$here/control.dict" "$data/control/seeds" \
  "$data/control/regressions" || status=1
run fuzz_stationdates -max_len=4096 "$data/stations/seeds" "$data/stations/regressions" ||
  status=1
exit $status
