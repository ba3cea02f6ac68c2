#!/usr/bin/env bash
# Writes docs/exit-codes.md, the table of the error codes the programs can end
# with, from the sources (tools/exit_codes.awk finds where each code is
# raised). With --check it writes nothing and fails when the file differs
# from what the sources give.
#   bash tools/exit_codes.sh            # write docs/exit-codes.md
#   bash tools/exit_codes.sh --check    # compare only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table="$root/docs/exit-codes.md"
mode=${1:-write}

cd "$root"
# The programs' sources: every folder but the tests, the benchmarks, the
# build trees and the examples.
mapfile -t sources < <(find . \( -path ./tests -o -path ./bench -o -path './build*' \
  -o -path ./examples -o -path ./docs -o -path ./tools -o -path ./cmake -o -path './.*' \) -prune \
  -o \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort)

generate() {
  cat <<'EOF'
# Exit codes

Written by `bash tools/exit_codes.sh` from the sources; a test fails when this
file and the sources disagree, so do not edit it by hand.

A run that ends normally exits with 0. An error ends the program after one
or more "FATAL: " entries in the diagnostics log (and on the console) that
say why, the last two being "FATAL: Program aborted with exit code <code>".
The exit status the shell sees is the code modulo 256 (error 1041 exits with
17). Besides the codes below:

| exit status | meaning |
|---|---|
| 0 | the run ended normally |
| 99 | Ctrl-C, choice 1: the run ended after the current step, every output written |
| 98 | Ctrl-C, choice 2: the program ended at once, buffered outputs not written |
| 128 + signal | a trapped floating-point exception ("floating point exception trapped") |

Each code below lists the first words of the FATAL texts raised with it
(text left empty where the entry is written by the caller, whose text
stands with the code that caller raises) and the source files.

| code | exit status | first words of the FATAL text | raised in |
|---|---|---|---|
EOF
  awk -f tools/exit_codes.awk "${sources[@]}" |
    LC_ALL=C sort -t"$(printf '\t')" -k1,1n -k2,2 -s |
    awk -F'\t' '
      function flush() {
        if (code == "") return
        printf "| %d | %d | %s | %s |\n", code, code % 256, texts, files
      }
      $1 != code { flush(); code = $1; texts = ""; files = ""; delete seen_text; delete seen_file }
      {
        if ($3 != "" && !($3 in seen_text)) {
          seen_text[$3] = 1
          texts = (texts == "" ? "" : texts "; ") "\"" $3 "\""
        }
        if (!($2 in seen_file)) {
          seen_file[$2] = 1
          files = (files == "" ? "" : files ", ") "`" $2 "`"
        }
      }
      END { flush() }'
}

case "$mode" in
  write)
    mkdir -p "$(dirname "$table")"
    generate > "$table"
    echo "wrote $table"
    ;;
  --check)
    if ! diff -u "$table" <(generate); then
      echo "docs/exit-codes.md does not match the sources: run bash tools/exit_codes.sh" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac
