#!/usr/bin/env bash
# Ctrl-C answer 2 in the middle of a pluvanvcz run, through the whole
# program: the WARNING, the run's FATAL line and the entry's FATAL lines,
# exit code 98 and no state file. The model time runs to the end of March,
# so that the run is still stepping when Ctrl-C comes; it ends there.
set -u
CZ=$1
source "$(dirname "$0")/../app/minimal_run.sh"
enter_example "$2"
sed -i 's/^3        end day/31       end day/; s/^1        end month/3        end month/' control.txt
grep -q "^3        end month" control.txt || fail "the example's end month was not found"
run_dir run
printf '2\n' > run/answers.txt
(cd run && exec env OMP_NUM_THREADS=2 "$CZ" control.txt < answers.txt > console.txt 2>&1) &
pid=$!
# Ctrl-C once the time loop has begun (the grids of the first day are
# written), when the handler is armed; before that it would end the program
# as SIGINT does. While an output block is written SIGINT is ignored: Ctrl-C
# again until the handler's notice shows (written at once, unbuffered).
for _ in $(seq 3000); do
  ls run/*_20040101.023 > /dev/null 2>&1 && break
  kill -0 $pid 2> /dev/null || break
  sleep 0.1
done
for _ in $(seq 600); do
  kill -0 $pid 2> /dev/null || break
  kill -INT $pid
  sleep 0.5
  grep -q "Cntr-C pressed! please wait..." run/console.txt && break
done
wait $pid
expect_rc $? 98 "Ctrl-C and answer 2"
expect_in run/console.txt "choose one of the above options: "
# The console and the log file show the entries' texts; the log file their
# levels too (0: FATAL, 2: WARNING).
for text in "program manually killed by pressing Ctrl-C and selecting 2!" \
  "Exception in Modellapplication::run() caught!" "Execption 98 caught at top level!" \
  "Program aborted with exit code 98"; do
  expect_in run/console.txt "$text"
done
well_formed run/Pluvan_Diag.xml
expect_in run/Pluvan_Diag.xml 'level="2" description= "program manually killed by pressing Ctrl-C and selecting 2!"'
for text in "Exception in Modellapplication::run() caught!" "Execption 98 caught at top level!" \
  "Program aborted with exit code 98"; do
  expect_in run/Pluvan_Diag.xml "level=\"0\" description= \"$text\""
done
[ ! -e run/soil_state ] || fail "answer 2 wrote a state file"
expect_not_in run/console.txt "end of simulation reached successfully!"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all interrupt checks passed"
