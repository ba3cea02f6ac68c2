// External coupling through semaphore files. Not built yet: without an
// "[ExternalCoupling]" section (or with coupling mode 0) the run goes on
// uncoupled; a run that asks for coupling stops.
#include <cstdio>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

void defaultini::GetCouplingParameters() {
  // The stream stays open until the last set-up step closes it.
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  couplingMode = 0;
  if (!FindSection("[ExternalCoupling]", false)) return;
  int32_t mode = 0;
  ReadValue(controlFile, "%d", &mode, "Coupling mode ", line);
  if (mode != 0)
    Fatal(log, 17, "external coupling (coupling mode ", mode,
          " in [ExternalCoupling]) is not available in this version");
}

// The exchange itself comes with the coupling: while the coupling mode is 0
// (the only mode this build runs) the time loop never calls these but
// IsCouplingActive and BindExternalNames.
bool defaultini::IsCouplingActive() { return couplingMode == 1; }
int32_t defaultini::ReadExternalGrids(int64_t, int64_t, int64_t, int64_t) { return 0; }
const char* defaultini::GetSemaphoreFileName() { return ""; }
const char* defaultini::GetInformFileName() { return ""; }
const char* defaultini::GetInformFileContent() { return ""; }
int64_t defaultini::GetWaitInterval() { return waitInterval; }
char defaultini::GetCouplingPeriod() { return couplingPeriod; }
void defaultini::BindExternalNames(StatisticsRegistryEntry*, int32_t) {}
void defaultini::AccumulateExternalOutputs() {}
void defaultini::WriteExternalStatistics(int64_t, int64_t, int64_t, int32_t, int32_t, int32_t) {}
bool defaultini::UsesExternalGroundwaterTable() { return false; }
int32_t defaultini::GetExternalTimeStep() { return 0; }
