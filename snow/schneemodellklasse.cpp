// schneemodellklasse: section head, wiring and the per-step operations,
// which do nothing while the model is off.
#include "snow/schneemodellklasse.h"

schneemodellklasse::schneemodellklasse(int32_t* error, DiagnosticsLog* log,
                                       StatisticsRegistryEntry* statistics, int32_t capacity,
                                       const char* name, const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  try {
    if (flowControl != 0) {
      // Tells users of the energy-balance methods what changed in them. It
      // goes right after the section's method (line 3) is read; until the
      // section is read beyond its head, the method is 0 and it stays silent.
      LogEnergyBalanceRevision();
      ModuleNotAvailable();
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flowControl != 0) radiationCorrectionGrid = grid;
}

double** schneemodellklasse::GetSolidSnowStorage() {
  return flowControl != 0 ? solidSnowStorage : nullptr;
}

int32_t schneemodellklasse::GetActiveMethod() { return flowControl > 0 ? method : 0; }

void schneemodellklasse::SelectInputGrid(bool) {}
void schneemodellklasse::ReadLakeSettings(const char*) {}
void schneemodellklasse::SetHeatTransfer(bool on) { heatTransferOn = on; }
void schneemodellklasse::LinkSnowLayers(bool, SnowTypeTable*, double) {}
void schneemodellklasse::SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }

void schneemodellklasse::SetTotalRunoffArray(double** runoff) {
  if (flowControl != 0) totalRunoff = runoff;
}

void schneemodellklasse::ReadStorageSection(const char*, int32_t) {}

void schneemodellklasse::RunSnowStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void schneemodellklasse::RunGlacierStep(int64_t, int64_t, int64_t, int64_t) {}
void schneemodellklasse::FlushOutputBuffers() {}
