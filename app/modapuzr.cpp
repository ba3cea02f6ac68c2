// Program entry of pluvanvzo: MPI processes with OpenMP threads and the
// Richards-equation soil model.
#include "app/modellapplication.h"
#include "app/programentry.h"
#include "framework/diagnosticslog.h"

namespace {

// RunProgram receives this unchanged. Its usage text lists the dump switches that ReadDumpOptions
// reads later in the set-up.
const ProgramFlavour kFlavour = {
    "Pluvan-Qor (MPI) ",
    "Richards",
    "FATAL: \nusage: pluvanvz[o]<32|64>|pluvanmpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... "
    "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n",
    true,
    true,
    "Exception",
};

// Fits the per-control-file callback of RunProgram. It hands RunApplication the shared
// currentApplication slot and this program's SIGFPE arming.
int RunControlFile(DiagnosticsLog& log, int argc, char** argv, int position) {
  return RunApplication(log, argc, argv, position, currentApplication, ArmFloatingPointHandler);
}

}  // namespace

int main(int argc, char** argv) { return RunProgram(argc, argv, kFlavour, RunControlFile); }
