// verdunstungsmodellklasse: section head, wiring and the per-step
// operations, which do nothing while the model is off.
#include "evaporation/verdunstungsmodellklasse.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int32_t* error, DiagnosticsLog* log,
                                                   StatisticsRegistryEntry* statistics,
                                                   int32_t capacity, const char* name,
                                                   const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  try {
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flowControl != 0) radiationCorrectionGrid = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorageGrid(double** grid) {
  if (flowControl != 0) solidSnowStorageGrid = grid;
}

void verdunstungsmodellklasse::SetSnowMethod(int32_t m) { snowMethod = m; }

void verdunstungsmodellklasse::ReadLakeSettings(const char*) {}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(int64_t hour, int64_t day,
                                                                  int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void verdunstungsmodellklasse::ComputeSnowEvaporation(int64_t, int64_t, int64_t, int64_t) {}
void verdunstungsmodellklasse::BeginRealEvapotranspiration(int64_t, int64_t, int64_t, int64_t) {}
void verdunstungsmodellklasse::ProcessSubstep(int64_t, int64_t, int64_t, int64_t) {}
void verdunstungsmodellklasse::FinishEvapotranspirationStep(int64_t, int64_t, int64_t,
                                                            int64_t) {}
void verdunstungsmodellklasse::FlushOutputBuffers() {}
