// abflussmodellklasse: section head, wiring and the step, which does
// nothing while the routing is off.
#include "routing/abflussmodellklasse.h"

abflussmodellklasse::abflussmodellklasse(int32_t* error, DiagnosticsLog* log,
                                         StatisticsRegistryEntry* statistics, int32_t capacity,
                                         const char* name, const ModuleSettings& settings,
                                         int32_t count, TracerSpec* specs, int32_t readMode)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  try {
    unsatzonReadMode = readMode;
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void abflussmodellklasse::SetDischargeInput(double** runoff) {
  if (flowControl != 0) dischargeInput = runoff;
}

void abflussmodellklasse::BindLakeGrids(bool) {}
void abflussmodellklasse::InitRouting() {}

void abflussmodellklasse::SetIrrigationDemand(IrrigationDemandTable* demand) {
  irrigationDemand = demand;
}

void abflussmodellklasse::SetRiverflowTable(RiverflowRecord* table) { riverflowTable = table; }
void abflussmodellklasse::ReadStorageSection(const char*, int32_t) {}
double* abflussmodellklasse::GetMaxIrrigation() { return nullptr; }
double* abflussmodellklasse::GetMaxIrrigationFromReservoirs() { return nullptr; }
RoutingTopology* abflussmodellklasse::GetRoutingTopology() { return nullptr; }
SubbasinAreaTable* abflussmodellklasse::GetSubbasinAreas() { return nullptr; }

void abflussmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void abflussmodellklasse::FlushOutputBuffers() {}
