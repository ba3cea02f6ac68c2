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
