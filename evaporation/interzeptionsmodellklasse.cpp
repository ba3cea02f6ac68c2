// interzeptionsmodellklasse: section head and the step, which does nothing
// while the model is off.
#include "evaporation/interzeptionsmodellklasse.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int32_t* error, DiagnosticsLog* log,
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

int32_t interzeptionsmodellklasse::GetMethod() { return flowControl > 0 ? method : 0; }

void interzeptionsmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void interzeptionsmodellklasse::FlushOutputBuffers() {}
