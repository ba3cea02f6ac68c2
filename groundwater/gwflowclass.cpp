// gwflowclass: section head, wiring and the per-step operations, which do
// nothing while the model is off.
#include "groundwater/gwflowclass.h"

gwflowclass::gwflowclass(int32_t* error, DiagnosticsLog* log,
                         StatisticsRegistryEntry* statistics, int32_t capacity, const char* name,
                         const ModuleSettings& settings, IrrigationRule* table, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  try {
    irrigationTable = table;
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void gwflowclass::SetRiverflowTable(RiverflowRecord* table) {
  if (flowControl != 0) riverflowTable = table;
}

void gwflowclass::SetTotalRunoffArray(double** runoff) {
  if (flowControl != 0) totalRunoff = runoff;
}

void gwflowclass::BeginTimeStep(int64_t, int64_t, int64_t, int64_t) {}

void gwflowclass::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void gwflowclass::WriteStepOutput(int64_t, int64_t, int64_t, int64_t) {}
void gwflowclass::FlushOutputBuffers() {}
