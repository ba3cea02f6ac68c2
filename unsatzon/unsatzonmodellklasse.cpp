// unsatzonmodellklasse: section head, wiring and the per-step operations,
// which do nothing while the model is off.
#include "unsatzon/unsatzonmodellklasse.h"

#include <cstdlib>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace {

void WarnZeroRunoff(DiagnosticsLog* log) {
  if (log == nullptr) return;
  *log << "WARNING: the unsaturated zone is not built yet and hands zero runoff: the routed "
          "discharge holds only the inflows"
       << kEndEntry;
}

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log,
                                           StatisticsRegistryEntry* statistics, int32_t capacity,
                                           const char* name, const ModuleSettings& settings,
                                           IrrigationRule* irrigation, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  try {
    irrigationTable = irrigation;
    if (flowControl != 0) {
      RankZones(&subbasinGrid, &subbasinRecords, &subbasinIndexOfCode, &subbasinCount,
                &highestSubbasinCode);
      WarnZeroRunoff(log);
    }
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
double** unsatzonmodellklasse::GetTotalRunoff() {
  if (flowControl == 0) return nullptr;
  if (Qg == nullptr)
    Fatal(log, 57, "Qg not initialized (may be, tracer module not linked? -> programmers error!)");
  if (Qg[0] == nullptr)
    Fatal(log, 57,
          "Qg[0] not initialized (may be, tracer module not linked? -> programmers error!)");
  return Qg;
}

unsatzonmodellklasse::~unsatzonmodellklasse() { FreeRunoffArrays(); }

void unsatzonmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                        StatisticsRegistryEntry* registry, int32_t capacity) {
  teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
  if (*error != 0 || flowControl == 0 || Qg != nullptr) return;
  try {
    Qg = matrix(0, tracerCount, 0, subbasinCount, tracerCount);  // zeroed
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void unsatzonmodellklasse::FreeRunoffArrays() {
  if (Qg != nullptr) FreeMatrix(Qg, 0, tracerCount, 0, subbasinCount);
  Qg = nullptr;
  std::free(subbasinRecords);
  std::free(subbasinIndexOfCode);
  subbasinRecords = nullptr;
  subbasinIndexOfCode = nullptr;
  subbasinGrid = nullptr;  // the registry's
  subbasinCount = 0;
  highestSubbasinCode = 0;
}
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
void unsatzonmodellklasse::FinishModel(bool) {
  if (flowControl != 0) WarnZeroRunoff(log);
  ReleaseTracers();
  FreeRunoffArrays();
  modelobject::ReleaseModule();
}
