// ModellApplication of pluvanvcz: set-up, time loop and release of one run.
#include "soilmodel/modellapplication.h"

#include "framework/diagnosticslog.h"

ModellApplication* currentApplication = nullptr;

void ModellApplication::init(DiagnosticsLog* logPointer, int, char** argv, int position) {
  log = logPointer;
  *log << "INFO: control file " << std::string(argv[position]) << kEndEntry;
  initComplete = 1;
}

int ModellApplication::run() { return ctrlCFlag == 99 ? 99 : 0; }

void ModellApplication::ClearMemory() {}
