#!/usr/bin/env bash
# Runs an mpirun command line (the arguments) with an Open MPI session
# directory of its own, under the test's (OMPI_MCA_orte_tmpdir_base).
#
# A job removes the session directories it made when it ends, the shared top
# one too once it is empty. A job that starts beside it in the same place
# can find that directory there, and lose it before it makes its own in it:
# its MPI_Init fails ("orte_session_dir failed"). The whole-run scripts start
# jobs side by side, so each job takes a place of its own.
base=${OMPI_MCA_orte_tmpdir_base:-${TMPDIR:-/tmp}}
# Short: the sockets that mpirun makes in it allow short paths only.
own="$base/$$"
mkdir -p "$own" || exit 1
OMPI_MCA_orte_tmpdir_base=$own "$@"
status=$?
rm -rf "$own"
exit $status
