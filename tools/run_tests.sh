#!/usr/bin/env bash
# Installs what is missing, then builds everything and runs all tests twice:
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-test), and
# optimised as users build it (build-rel). The fuzz targets carry sanitizers
# of their own and run in the first pass only. Both passes run even when the
# first fails; the exit code is 1 when either failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install_deps.sh"
# The cores this process may use: nproc honours taskset and cgroup limits.
jobs=$(nproc)

# run_pass <build dir> <label to leave out or ""> <cmake options...>
run_pass() {
  local dir=$1 exclude=$2
  shift 2
  # A new build directory uses Ninja; an existing one keeps its generator.
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  local filter=()
  [ -z "$exclude" ] || filter=(-LE "$exclude")
  cmake -S "$root" -B "$dir" "${generator[@]}" -DPLUVAN_TESTS=ON "$@" > /dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    (cd "$dir" && ctest --output-on-failure -j"$jobs" "${filter[@]}")
}

status=0
echo "== sanitizer build (build-test), $jobs cores"
# Line tables only (-g1): the sanitizers' reports keep their functions, files
# and lines, and the build compiles and links a fifth faster or so.
run_pass "$root/build-test" "" -DCMAKE_BUILD_TYPE=Debug -DPLUVAN_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 || status=1
echo "== release build (build-rel), $jobs cores"
run_pass "$root/build-rel" fuzz -DCMAKE_BUILD_TYPE=Release -DPLUVAN_SANITIZE=OFF || status=1
exit $status
