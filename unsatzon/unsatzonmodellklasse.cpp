// unsatzonmodellklasse: section head, wiring and the per-step operations,
// which do nothing while the model is off.
#include "unsatzon/unsatzonmodellklasse.h"

unsatzonmodellklasse::unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log,
                                           StatisticsRegistryEntry* statistics, int32_t capacity,
                                           const char* name, const ModuleSettings& settings,
                                           IrrigationRule* irrigation, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  try {
    irrigationTable = irrigation;
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void unsatzonmodellklasse::ComputeDrainablePoreVolume() {}
void unsatzonmodellklasse::SelectInputGrid(bool) {}
void unsatzonmodellklasse::SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }
bool unsatzonmodellklasse::IsHeatTransferOn() { return heatTransferSwitch > 0; }
bool unsatzonmodellklasse::IsLayeredSnowOn() { return layeredSnowSwitch > 0; }
SnowTypeTable* unsatzonmodellklasse::GetSnowTypeTable() { return snowTypeTable; }
double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() {
  return freshSnowTemperatureOffset;
}
double** unsatzonmodellklasse::GetBaseflow() { return nullptr; }
double* unsatzonmodellklasse::GetDirectRunoffRecession() { return nullptr; }
double* unsatzonmodellklasse::GetInterflowRecession() { return nullptr; }
const char* unsatzonmodellklasse::GetStorageFileName() { return nullptr; }
void unsatzonmodellklasse::SetNoRetention(bool on) { noRetention = on; }
double** unsatzonmodellklasse::GetTotalRunoff() { return nullptr; }
RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() { return nullptr; }
void unsatzonmodellklasse::AdaptToGroundwaterTable(int32_t) {}
void unsatzonmodellklasse::BeginTimeStep(int64_t, int64_t, int64_t, int64_t) {}

void unsatzonmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void unsatzonmodellklasse::ConcentrateRunoff(int64_t, int64_t, int64_t, int64_t) {}
void unsatzonmodellklasse::RunPreSpinUpStep(int64_t, int64_t, int64_t, int64_t) {}
void unsatzonmodellklasse::FinishPreSpinUp() {}
void unsatzonmodellklasse::FlushOutputBuffers() {}
void unsatzonmodellklasse::FinishModel(bool) { modelobject::ReleaseModule(); }
