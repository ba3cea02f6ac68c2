// irrigationclass: section head, wiring and the step, which does nothing
// while the model is off.
#include "groundwater/irrigationclass.h"

irrigationclass::irrigationclass(int32_t* error, DiagnosticsLog* log,
                                 StatisticsRegistryEntry* statistics, int32_t capacity,
                                 const char* name, const ModuleSettings& settings,
                                 IrrigationRule* table)
    : teilmodellklasse(log, name, settings, 1, true) {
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

void irrigationclass::SetRiverflowTable(RiverflowRecord* table) {
  if (flowControl != 0) riverflowTable = table;
}

void irrigationclass::SetTotalRunoffArray(double** runoff) {
  if (flowControl != 0) totalRunoff = runoff;
}

void irrigationclass::LinkTracerStorages() {}

void irrigationclass::SetIrrigationLimits(double** fromRivers, double** fromReservoirs) {
  if (flowControl == 0) return;
  maxIrrigation = fromRivers;
  maxIrrigationFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(RoutingTopology* topology) {
  if (flowControl != 0) routingTopology = topology;
}

void irrigationclass::SetSubbasinAreas(SubbasinAreaTable* areas) {
  if (flowControl != 0) subbasinAreas = areas;
}

IrrigationDemandTable* irrigationclass::GetIrrigationDemand() { return nullptr; }

void irrigationclass::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void irrigationclass::FlushOutputBuffers() {}
