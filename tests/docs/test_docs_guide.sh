#!/usr/bin/env bash
# The user guide covers the example: every section of its control files, and
# every file that a run of each program writes (names with a date stamp
# written as <date>).
set -u
ZO=$1
CZ=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
guide="$root/docs/user-guide.md"
example="$root/examples/minimal"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for control in control.txt control_cz.txt; do
  for section in $(grep -o '^\[[A-Za-z_0-9]*\]' "$example/$control" | sort -u); do
    grep -qF -- "$section" "$guide" || fail "the guide lacks the section $section of $control"
  done
done

# run <directory> <program> <control file> <diagnostics file>
run() {
  mkdir -p "$work/$1" && cp -r "$example/." "$work/$1/"
  # Equal speed: no timed benchmark at the start.
  echo 1 > "$work/$1/MpiSpeedFactor.dat"
  # One day writes every file that three do.
  sed -i "s/^3        end day/1        end day/" "$work/$1/$3"
  grep -q "^1        end day" "$work/$1/$3" || fail "$3: the end day was not found"
  ls "$work/$1" > "$work/$1.inputs"
  (cd "$work/$1" && "$2" "$3" "-diagfile:$4" > console.txt 2>&1) ||
    fail "$1: exit code $?: $(tail -3 "$work/$1/console.txt")"
  ls "$work/$1" | grep -vxF -f "$work/$1.inputs" | sed -E 's/_[0-9]{8}\./_<date>./' | sort -u |
    while read -r name; do
      grep -qF -- "$name" "$guide" || echo "$name"
    done > "$work/$1.missing"
  while read -r name; do fail "the guide does not name $name, written by $1"; done < "$work/$1.missing"
}
run zo "$ZO" control.txt example.xml
run cz "$CZ" control_cz.txt example_cz.xml
[ "$failures" = 0 ] || echo "$failures failures"
exit $((failures > 0))
