#!/usr/bin/env bash
# The exit-code table: the scanner finds every form in which a code is
# raised, and docs/exit-codes.md is what the sources give.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail=0

expected=$'301\tfixture\tfirst form: literal code
321\tfixture\tconstant code, over several lines
302\tfixture\tthe text after a named string
303\tfixture\tstop helper, escaped "quote" / bar
304\tfixture\ta bound check
305\tfixture\twritten by hand, then
321\tfixture\t'
found=$(awk -f "$root/tools/exit_codes.awk" "$here/raise_forms.cpp.txt" |
  sed "s|$here/raise_forms.cpp.txt|fixture|")
if [ "$found" != "$expected" ]; then
  echo "the scanner's raise sites differ:"
  diff <(echo "$expected") <(echo "$found") || true
  fail=1
fi

bash "$root/tools/exit_codes.sh" --check || fail=1
exit $fail
