// Program entry of pluvanvcz: one process with OpenMP threads and the
// conceptual soil model.
#include "app/programentry.h"
#include "framework/diagnosticslog.h"
#include "soilmodel/modellapplication.h"

namespace {

const ProgramFlavour kFlavour = {
    "Pluvan-Qor (OpenMP) ",
    "Topmodel",
    "FATAL: \nusage: pluvanvc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th "
    "cntrl-file]] [-diagfile:<diagnostics_file> "
    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n",
    false,
    false,
    "Execption",
};

int RunControlFile(DiagnosticsLog& log, int argc, char** argv, int position) {
  return RunApplication(log, argc, argv, position, currentApplication);
}

}  // namespace

int main(int argc, char** argv) { return RunProgram(argc, argv, kFlavour, RunControlFile); }
