// surfaceroutingclass: section head, wiring and the per-step operations,
// which do nothing while the model is off.
#include "surfrout/surfaceroutingclass.h"

surfaceroutingclass::surfaceroutingclass(int32_t* error, DiagnosticsLog* log,
                                         StatisticsRegistryEntry* statistics, int32_t capacity,
                                         const char* name, const ModuleSettings& settings,
                                         int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  try {
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void surfaceroutingclass::SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }

void surfaceroutingclass::SetBaseflowArray(double** array) {
  if (flowControl != 0) baseflow = array;
}

void surfaceroutingclass::SetDirectRunoffRecession(double* array) {
  if (flowControl != 0) directRunoffRecession = array;
}

void surfaceroutingclass::SetInterflowRecession(double* array) {
  if (flowControl != 0) interflowRecession = array;
}

void surfaceroutingclass::ReadStorageSection(const char*, int32_t) {}
double** surfaceroutingclass::GetTotalRunoff() { return nullptr; }
void surfaceroutingclass::BeginTimeStep(int64_t, int64_t, int64_t, int64_t) {}

void surfaceroutingclass::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void surfaceroutingclass::ConcentrateRunoff(int64_t, int64_t, int64_t, int64_t) {}
void surfaceroutingclass::FlushOutputBuffers() {}
void surfaceroutingclass::FinishModel(bool) { modelobject::ReleaseModule(); }
