// expokorrklasse: section head, the correction-factor grid and the step,
// which does nothing while the correction is off.
#include "evaporation/expokorrklasse.h"

expokorrklasse::expokorrklasse(int32_t* error, DiagnosticsLog* log,
                               StatisticsRegistryEntry* statistics, int32_t capacity,
                               const char* name, const ModuleSettings& settings)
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

double** expokorrklasse::GetCorrectionFactorGrid() {
  return flowControl == 1 ? correctionFactorGrid : nullptr;
}

void expokorrklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}
